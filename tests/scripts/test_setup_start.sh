#!/usr/bin/env bash
# scripts/setup start: the platform it starts ends with the agent, and the script's status is
# the agent's, however the agent ends.
#   test_setup_start.sh SOURCE_DIR AGENT GUI_MODULE PLATFORM
set -uo pipefail
source_dir=$1 agent=$2 gui_module=$3 platform=$4

work=$(mktemp -d)
trap 'pkill -KILL -f "$work/" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/build/src/app" "$work/build/server" "$work/run" "$work/home"
chmod 700 "$work/run"
cp "$agent" "$gui_module" "$work/build/src/app/" # the settings file goes beside the real executable
ln -s "$platform" "$work/build/server/kvplatform"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

export KVEBIZ_PLATFORM_DATA=$work/data KVEBIZ_PLATFORM_LISTEN=127.0.0.1:$port
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run HOME=$work/home TMPDIR=$work
unset DISPLAY WAYLAND_DISPLAY

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

wait_for() { # seconds command...
    local tries=$(($1 * 10)); shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}
agent_running() { pgrep -f "^$work/build/src/app/kvebizcc" >/dev/null; }
agent_ready() { [ -S "$work/run/kvebizcc.instance" ]; } # its signal handlers are in place
platform_running() { pgrep -f -- "--data $work/data" >/dev/null; }
platform_gone() { ! platform_running; }

# ends: how the agent is ended (a signal to it, or to the script); expected: the script's status
check() {
    local name=$1 signal=$2 target=$3 expected=$4
    "$source_dir/scripts/setup" start "$work/build" >"$work/$name.log" 2>&1 &
    local script=$!
    if ! wait_for 60 agent_ready || ! wait_for 30 platform_running; then
        fail "$name: the agent or the platform did not start"; cat "$work/$name.log"
        kill "$script" 2>/dev/null; wait "$script"; return
    fi
    if [ "$target" = agent ]; then pkill "-$signal" -f "^$work/build/src/app/kvebizcc"; else kill "-$signal" "$script"; fi
    local status=0
    wait "$script" || status=$?
    [ "$status" -eq "$expected" ] || { fail "$name: status $status, expected $expected"; cat "$work/$name.log"; }
    wait_for 10 platform_gone || fail "$name: the platform was left running"
    agent_running && fail "$name: the agent was left running"
    grep -q "unbound variable" "$work/$name.log" && fail "$name: $(grep 'unbound variable' "$work/$name.log")"
}

check agent-ends TERM agent 0      # the agent ends normally (a session logout sends TERM)
check agent-killed KILL agent 137  # the agent is killed: its status is passed on
check script-ended TERM script 143 # the script is stopped: the agent and the platform with it
grep -q "domain=http://127.0.0.1:$port" "$work/build/src/app/kvebizcc.set" ||
    fail "the agent was not pointed at the platform"
grep -q "^publisherroots=$work/data/publisher/ca.pem" "$work/build/src/app/kvebizcc.set" ||
    fail "the agent does not trust the demo publisher"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))

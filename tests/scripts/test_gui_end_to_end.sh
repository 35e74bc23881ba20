#!/usr/bin/env bash
# The agent as a user meets it, on a real X server with an EWMH window manager (openbox): the
# docked bar reserves its strip, a demo user logs in through the dialog, opens the online users
# (whose frame lies in the work area, and where Ctrl+C copies instead of logging out), starts the
# signed demo applet from the Start menu, logs out (which ends the applet) and exits, and the
# strip is given back. A second agent, logged in, ends within five seconds of SIGTERM after its
# platform has gone. The screenshots stay in OUTDIR. Exit status 77 (skipped) without the X tools.
#   test_gui_end_to_end.sh AGENT GUI_MODULE PLATFORM OUTDIR
set -uo pipefail
agent_build=$1 gui_module=$2 platform=$3 outdir=$4

for tool in Xvfb openbox xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
cleanup() {
    pkill -KILL -f "$work/" 2>/dev/null
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/agent" "$work/run" "$work/home" "$work/config"
chmod 700 "$work/run"
cp "$agent_build" "$gui_module" "$work/agent/"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wait_for() { # seconds command...
    local tries=$(($1 * 10)); shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}
shot() { # with ImageMagick's import, where it is installed
    if command -v import >/dev/null; then import -window root "$outdir/gui_end_to_end_$1.png"; fi
}

# The X server on a free display, and the window manager on it.
exec 3<> >(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 display <&3 || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$display
openbox >"$work/openbox.log" 2>&1 &
wm=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wait_for 30 wm_ready || { echo "FAIL: openbox did not start"; cat "$work/openbox.log"; exit 1; }
workarea() { xprop -root _NET_WORKAREA 2>/dev/null | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' '; }
# The whole screen, once the window manager has published its work area.
full=0,0,1024,768
unreserved() { [ "$(workarea)" = "$full" ]; }
wait_for 10 unreserved || { echo "FAIL: no work area from openbox ($(workarea))"; exit 1; }

# The demo platform on a free port, its domains pointing there.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port
demo=$("$platform" demo --data "$work/data" --public-url "$url") || { echo "FAIL: demo: $demo"; exit 1; }
read -r user password <<<"$(sed -n 1p <<<"$demo")"
roots=$(sed -n 's/^publisher roots: //p' <<<"$demo")
publisher=$(sed -n 's/^publisher: //p' <<<"$demo")
"$platform" serve --data "$work/data" --listen "127.0.0.1:$port" >/dev/null 2>"$work/platform.log" &
platform_pid=$!
platform_up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
wait_for 10 platform_up || { echo "FAIL: the platform did not start"; cat "$work/platform.log"; exit 1; }
logged() { grep -q " $1 200" "$work/platform.log"; }
activity() { "$platform" activity --data "$work/data" | grep -q " $1\$"; }

printf '[soap]\r\ndomain=%s\r\npublisher=%s\r\npublisherroots=%s\r\nautoloadhelp=0\r\n' \
    "$url" "$publisher" "$roots" >"$work/agent/kvebizcc.set"
start_agent() {
    XDG_RUNTIME_DIR=$work/run HOME=$work/home XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb \
        "$work/agent/kvebizcc" >>"$work/agent.log" 2>&1 &
    agent=$!
}
start_agent

# Docked at the top: the work area starts below the bar.
bar_window() { # the dock among the agent's windows of that name
    local w
    for w in $(xdotool search --name '^L\.M\.T\.R\.S\.$' 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DOCK && echo "$w" && return
    done
}
docked() { [ "$(workarea)" != "$full" ]; }
if ! wait_for 30 docked; then
    fail "the bar reserved no strip (work area $(workarea))"
else
    bar_height() {
        local w; w=$(bar_window)
        [ -n "$w" ] && xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: [0-9]*x//p'
    }
    strip_is_bar() { local h; h=$(bar_height); [ "$(workarea)" = "0,$h,1024,$((768 - h))" ]; }
    wait_for 10 strip_is_bar || fail "work area $(workarea) for a bar $(bar_height) pixels high"
fi
wait_for 30 logged SAS_GetRecords || fail "the Start menu was not loaded"
sleep 1
shot 1_guest

# Login, with Enter after the user name and after the password.
titled() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
calls() { grep -c " $1 200" "$work/platform.log"; }
more_calls() { [ "$(calls "$1")" -ge "$2" ]; }
log_in() {
    xdotool mousemove 135 13 click 1
    wait_for 30 titled '^Platform Login' || fail "the login dialog did not show"
    sleep 0.5
    xdotool type --delay 20 "$user"
    xdotool key Return
    xdotool type --delay 20 "$password"
    xdotool key Return
}
menus=$(calls SAS_GetRecords)
log_in
wait_for 20 logged Login || fail "no login reached the platform"
# The user's menus of both domains and the online users.
wait_for 30 more_calls SAS_GetRecords $((menus + 3)) || fail "the user's menus were not loaded"
sleep 1
shot 2_logged_in

# User Index: the online users window, its title bar in the work area, not under the bar.
xdotool mousemove 135 13 click 1
wait_for 20 titled '^Online users$' || fail "the online users window did not show"
sleep 1
users_window=$(xdotool search --onlyvisible --name '^Online users$' | head -1)
frame_top() { # the top of the window manager's frame around window $1
    local y top
    y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p')
    top=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //' | cut -d, -f3 | tr -d ' ')
    echo $((y - ${top:-0}))
}
area_top=$(workarea | cut -d, -f2)
[ -n "$users_window" ] && [ "$(frame_top "$users_window")" -ge "$area_top" ] ||
    fail "the online users window's frame starts at $(frame_top "$users_window"), above the work area ($area_top)"
shot 2a_online_users
# Ctrl+C there copies; it is not the bar's Login key.
logoffs=$(calls Logoff)
xdotool windowactivate --sync "$users_window" 2>/dev/null
xdotool key ctrl+c
sleep 2
titled '^Platform Login' && fail "Ctrl+C in the online users window opened the login dialog"
[ "$(calls Logoff)" = "$logoffs" ] || fail "Ctrl+C in the online users window logged the user out"
xdotool windowclose "$users_window" 2>/dev/null || xdotool key alt+F4
sleep 0.5

# Start > Wholesale > Customers > Customer relations: the signed demo applet.
xdotool mousemove 40 13 click 1
sleep 1.5
xdotool key Up Up Right
sleep 1
xdotool key Right
sleep 1
shot 3_start_menu
xdotool key Return
wait_for 30 activity START || fail "the demo applet did not start"
applet_window() { xdotool search --name '^Demo applet$' >/dev/null 2>&1; }
wait_for 20 applet_window || fail "the demo applet's window did not show"
shot 4_applet

# Logout asks about the running applet; Yes ends it.
xdotool mousemove 232 13 click 1
question() { [ "$(xdotool search --onlyvisible --name '^L\.M\.T\.R\.S\.$' | wc -l)" -ge 2 ]; }
wait_for 30 question || fail "logging out did not ask about the running applet"
sleep 0.5
shot 5_logout_question
xdotool key Return
wait_for 20 activity END || fail "logging out did not end the applet"
wait_for 20 logged Logoff || fail "no logoff reached the platform"

# Exit from the bar's own menu: the agent ends and the strip is given back.
agent_gone() { ! kill -0 "$agent" 2>/dev/null; }
for _ in 1 2 3; do # as a user would, again when the menu was not up yet
    xdotool key Escape
    xdotool mousemove 600 13 click 3
    sleep 1.5
    xdotool key Up Return
    wait_for 10 agent_gone && break
done
agent_gone || fail "Exit did not end the agent"
wait_for 10 unreserved || fail "the strip was not given back (work area $(workarea))"

# A desktop logout: a logged-in agent whose platform is gone ends within five seconds of
# SIGTERM, asking nothing.
start_agent
wait_for 30 docked || fail "the second agent did not dock"
logins=$(calls Login)
sleep 1
log_in
wait_for 20 more_calls Login $((logins + 1)) || fail "the second agent did not log in"
sleep 1
kill "$platform_pid"
wait "$platform_pid" 2>/dev/null
kill -TERM "$agent"
wait_for 5 agent_gone || { fail "SIGTERM did not end the agent within five seconds"; shot 6_sigterm; }

if [ "$failures" -gt 0 ]; then
    echo "--- agent"; cat "$work/agent.log"
    echo "--- platform"; tail -20 "$work/platform.log"
    exit 1
fi
echo "all passed; screenshots in $outdir"

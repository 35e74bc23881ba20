/*
 * Carries a termination signal from its handler into the event loop through a pipe. The handler
 * writes one byte, the notifier wakes in the loop, and there the ending function and quit() run as
 * ordinary code, free of the limits on signal handlers.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kv {

namespace {

int g_pipe[2] = {-1, -1};

// Only async-signal-safe calls are allowed here, hence the single write. A full pipe loses
// nothing, since a wake-up is already pending.
extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

} // namespace

void quitOnTerminationSignals(QCoreApplication* app, std::function<void()> ending) {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    auto ended = std::make_shared<bool>(false);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app, ending, ended] {
        char buffer[16];
        // Empties the pipe so the notifier does not fire again for the same bytes; the
        // non-blocking read fails on an empty pipe, which ends the loop.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (ending && !*ended) {
            *ended = true;
            ending();
        }
        app->quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace kv

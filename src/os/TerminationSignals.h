#pragma once

#include <functional>

class QCoreApplication;

namespace kv {

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the application's event loop, so the
// shutdown steps run and locks are released when the session ends or a user presses Ctrl+C.
// With ending, the first signal runs it on the main thread instead, and it must end the loop;
// the application quits after it all the same.
void quitOnTerminationSignals(QCoreApplication* app, std::function<void()> ending = {});

} // namespace kv

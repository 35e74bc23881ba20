#pragma once

class QCoreApplication;

namespace kv {

// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the application's event loop, so the
// shutdown steps run and locks are released when the session ends or a user presses Ctrl+C.
void quitOnTerminationSignals(QCoreApplication* app);

} // namespace kv

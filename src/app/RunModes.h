#pragma once

#include <QString>

class QCoreApplication;

namespace kv {

struct HostEnvironment;

// Proxy mode: carries out the request file at path. No window, no event loop; messages go to
// the questions start-up gave the kernel (standard output without).
void runProxyMode(const QString& requestFile);

// GUI mode: shows the main window and runs the event loop until the application ends.
void runGuiMode(QCoreApplication& app, const HostEnvironment& environment);

} // namespace kv

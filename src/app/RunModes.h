#pragma once

#include <QString>

class QCoreApplication;

namespace kv {

struct HostEnvironment;
class IUserQuestions;

// Proxy mode: carries out the request file at path. No window, no event loop; messages go to
// questions (standard output when null).
void runProxyMode(const QString& requestFile, IUserQuestions* questions);

// GUI mode: shows the main window and runs the event loop until the application ends.
void runGuiMode(QCoreApplication& app, const HostEnvironment& environment);

} // namespace kv

// kvdemoapplet: what an applet built on the kernel does. The agent starts it with the path of a
// session parameter file; the kernel reads and deletes that file and works as the agent's
// logged-in user, without a second login. It shows who it runs as and that user's customers,
// in a small window, or on standard output with --print or without a display.
#include "kernel/DKVEBIZKERNEL.h"
#include "soap/KVSoapServiceClient.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef KVEBIZ_HAVE_UI
#include <QApplication>
#include <QMessageBox>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

bool displayNamed() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// Never the password or the session id.
QString whoAmI(kv::TdmEBIZKERNEL& kernel) {
    const kv::TKVSessionInfo& s = kernel.getSessionInfo();
    QString text = QStringLiteral("Running as %1 %2 (%3), user %4 of %5\n")
                       .arg(s.FirstName, s.LastName, s.UserName)
                       .arg(s.UserID)
                       .arg(s.CompanyName);
    const QStringList customers =
        kernel.getSessionService(s.ValidationServer)->getUserCustomers(s.UserName);
    text += QStringLiteral("Customers: %1\n")
                .arg(customers.isEmpty() ? QStringLiteral("none") : customers.join(u", "));
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    const QString parameterFile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Without windows (a build without them) the applet always prints.
    [[maybe_unused]] const bool print =
        (argc > 2 && qstrcmp(argv[2], "--print") == 0) || !displayNamed();
    std::unique_ptr<QCoreApplication> app;
#ifdef KVEBIZ_HAVE_UI
    if (!print) {
        app = std::make_unique<QApplication>(argc, argv);
    }
#endif
    if (!app) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    QString text;
    bool failed = false;
    try {
        kv::HostEnvironment environment = kv::HostEnvironment::current();
        environment.appletParameterFile = parameterFile;
        kv::TdmEBIZKERNEL kernel(environment);
        text = whoAmI(kernel);
    } catch (const kv::Exception& e) {
        text = e.message() + u'\n';
        failed = true;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what()) + u'\n';
        failed = true;
    }

#ifdef KVEBIZ_HAVE_UI
    if (!print) {
        QMessageBox box(failed ? QMessageBox::Critical : QMessageBox::Information,
                        QStringLiteral("Demo applet"), text.trimmed());
        box.setAccessibleName(QStringLiteral("Demo applet"));
        box.exec();
        return failed ? 1 : 0;
    }
#endif
    std::fputs(text.toLocal8Bit().constData(), failed ? stderr : stdout);
    return failed ? 1 : 0;
}

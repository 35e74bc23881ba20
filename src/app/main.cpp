// kvebizcc: the E-Business Agent. Without an argument it runs the application bar (GUI mode);
// with the path of a request file it carries out that request and ends (proxy mode).
#include "app/GuiModule.h"
#include "app/RunModes.h"
#include "app/Startup.h"
#include "common/Exceptions.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/UserQuestions.h"
#include "os/DesktopSession.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void reportStartupFailure(const QString& what) {
    std::fprintf(stderr, "kvebizcc: %s\n", what.toLocal8Bit().constData());
}

#ifdef KVEBIZ_HAVE_UI
bool displayNamed() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

QString programFile() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    // Only the first argument counts; an empty one means GUI mode.
    const QString request = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool proxyMode = !request.isEmpty();

    // Qt's application object must exist before the kernel's objects; proxy mode never needs a
    // display, so it gets the core application unless a desktop is there for its messages.
    // Either hands exceptions that escape an event handler to the kernel's capture.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<kv::IUserQuestions> questions;
    const kv::GuiModule* gui = nullptr;
    if (proxyMode) {
#ifdef KVEBIZ_HAVE_UI
        if (kv::desktopSessionReachable()) {
            try {
                gui = &kv::loadGuiModule(programFile());
                app.reset(gui->createApplication(argc, argv));
                questions.reset(gui->createQuestions(false));
            } catch (const kv::Exception& e) {
                reportStartupFailure(e.message() +
                                     QStringLiteral("; messages go to standard output"));
            }
        }
#endif
        if (!app) {
            app = std::make_unique<kv::ExceptionHookedApplication<QCoreApplication>>(argc, argv);
        }
    } else {
#ifdef KVEBIZ_HAVE_UI
        // Qt would end the process inside its platform plugin; say why and end normally.
        if (!displayNamed()) {
            reportStartupFailure(QStringLiteral("GUI mode needs a desktop session (DISPLAY or "
                                                "WAYLAND_DISPLAY is not set)"));
            return 0;
        }
        if (!kv::desktopSessionReachable()) {
            reportStartupFailure(QStringLiteral("GUI mode needs a desktop session, and the one "
                                                "DISPLAY or WAYLAND_DISPLAY names cannot be "
                                                "reached"));
            return 0;
        }
        try {
            gui = &kv::loadGuiModule(programFile());
        } catch (const kv::Exception& e) {
            reportStartupFailure(e.message());
            return 0;
        }
        app.reset(gui->createApplication(argc, argv));
        questions.reset(gui->createQuestions(true));
#else
        reportStartupFailure(
            QStringLiteral("this build has no GUI mode; give the path of a request file"));
        return 0;
#endif
    }

    try {
        const kv::HostEnvironment environment = kv::HostEnvironment::current();
        const kv::ProcessStartup started = kv::ProcessStartup::run(environment, questions.get());
        if (proxyMode) {
            kv::runProxyMode(request);
        } else {
            gui->runGuiMode(*app, environment);
        }
        started.shutdown();
    } catch (const std::exception& e) {
        const auto* known = dynamic_cast<const kv::Exception*>(&e);
        reportStartupFailure(known != nullptr ? known->message()
                                              : QString::fromLocal8Bit(e.what()));
    }
    // Callers learn about failures from the request file, never from the exit status.
    return 0;
}

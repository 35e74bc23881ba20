// kvebizcc: the E-Business Agent. Without an argument it runs the application bar (GUI mode);
// with the path of a request file it carries out that request and ends (proxy mode).
#include "app/RunModes.h"
#include "app/Startup.h"
#include "common/Exceptions.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/UserQuestions.h"

#include <QCoreApplication>
#ifdef KVEBIZ_HAVE_UI
#include "ui/DialogQuestions.h"
#include "ui/KVApplication.h"

#include <QApplication>
#endif

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void reportStartupFailure(const char* what) {
    std::fprintf(stderr, "kvebizcc: %s\n", what);
}

#ifdef KVEBIZ_HAVE_UI
bool displayAvailable() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

// Whether a desktop session seems reachable: proxy mode shows its messages there, and must not
// end in Qt's fatal error when the variables point to a display that is gone.
bool desktopReachable() {
    const QString wayland = QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty()) {
        const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
        if (QFileInfo::exists(QDir::isAbsolutePath(wayland) ? wayland : runtime + u'/' + wayland)) {
            return true;
        }
    }
    const QString x11 = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    if (x11.startsWith(u':')) {
        const QString number = x11.mid(1).section(u'.', 0, 0);
        return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
    }
    return !x11.isEmpty(); // a remote display: nothing to check cheaply
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    // Only the first argument counts; an empty one means GUI mode.
    const QString request = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool proxyMode = !request.isEmpty();

    // Qt's application object must exist before the kernel's objects; proxy mode never needs a
    // display, so it gets the core application. Either hands exceptions that escape an event
    // handler to the kernel's capture.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<kv::IUserQuestions> proxyQuestions;
    if (proxyMode) {
#ifdef KVEBIZ_HAVE_UI
        if (desktopReachable()) {
            app = std::make_unique<kv::TKVApplication>(argc, argv);
            proxyQuestions = std::make_unique<kv::DialogQuestions>();
        }
#endif
        if (!app) {
            app = std::make_unique<kv::ExceptionHookedApplication<QCoreApplication>>(argc, argv);
        }
    } else {
#ifdef KVEBIZ_HAVE_UI
        if (!displayAvailable()) {
            reportStartupFailure("GUI mode needs a desktop session (DISPLAY or WAYLAND_DISPLAY "
                                 "is not set)");
            return 0;
        }
        app = std::make_unique<kv::TKVApplication>(argc, argv);
#else
        reportStartupFailure("this build has no GUI mode; give the path of a request file");
        return 0;
#endif
    }

    try {
        const kv::HostEnvironment environment = kv::HostEnvironment::current();
        const kv::ProcessStartup started = kv::ProcessStartup::run(environment);
        if (proxyMode) {
            kv::runProxyMode(request, proxyQuestions.get());
        } else {
#ifdef KVEBIZ_HAVE_UI
            kv::runGuiMode(*app, environment);
#endif
        }
        started.shutdown();
    } catch (const std::exception& e) {
        reportStartupFailure(e.what());
    }
    // Callers learn about failures from the request file, never from the exit status.
    return 0;
}

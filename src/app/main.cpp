// kvebizcc: the E-Business Agent. Without an argument it runs the application bar (GUI mode);
// with the path of a request file it carries out that request and ends (proxy mode).
#include "app/RunModes.h"
#include "app/Startup.h"
#include "common/Exceptions.h"

#include <QCoreApplication>
#ifdef KVEBIZ_HAVE_UI
#include <QApplication>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void reportStartupFailure(const char* what) {
    std::fprintf(stderr, "kvebizcc: %s\n", what);
}

bool displayAvailable() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

} // namespace

int main(int argc, char* argv[]) {
    // Only the first argument counts; an empty one means GUI mode.
    const QString request = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool proxyMode = !request.isEmpty();

    // Qt's application object must exist before the kernel's objects; proxy mode never needs a
    // display, so it gets the core application.
    std::unique_ptr<QCoreApplication> app;
    if (proxyMode) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
#ifdef KVEBIZ_HAVE_UI
        if (!displayAvailable()) {
            reportStartupFailure("GUI mode needs a desktop session (DISPLAY or WAYLAND_DISPLAY "
                                 "is not set)");
            return 0;
        }
        app = std::make_unique<QApplication>(argc, argv);
#else
        reportStartupFailure("this build has no GUI mode; give the path of a request file");
        return 0;
#endif
    }

    try {
        const kv::HostEnvironment environment = kv::HostEnvironment::current();
        const kv::ProcessStartup started = kv::ProcessStartup::run(environment);
        if (proxyMode) {
            kv::runProxyMode(request);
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

// One applet start as the agent makes it, for bench/applet-download: log in, download the
// package, check its signature, launch it, wait until it has ended, log off. With
// --second-start it starts the applet twice in an empty object folder and prints how long each
// start took (retrieve and launch): the first downloads, the second finds the kept copy current.
//
//   bench_applet_retrieve PLATFORM_URL USER PASSWORD PACKAGE_URL NAME ROOTS PUBLISHER
//                         [--second-start]
#include "BenchAgent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const bool twice = a.size() == 9 && a[8] == u"--second-start";
    if (a.size() != 8 && !twice) {
        std::fputs("usage: bench_applet_retrieve PLATFORM_URL USER PASSWORD PACKAGE_URL NAME "
                   "ROOTS PUBLISHER [--second-start]\n",
                   stderr);
        return 2;
    }
    try {
        BenchAgent agent("domain=" + a[1].toUtf8() + "\npublisher=" + a[7].toUtf8() +
                             "\npublisherroots=" + a[6].toUtf8() + "\n",
                         a[2], a[3]);
        kv::TdmEBIZKERNEL& kernel = agent.kernel();
        const auto waitForEnd = [&] {
            const QDeadlineTimer deadline(60000);
            while (!kernel.getRunningApplets().isEmpty() && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
        };
        QElapsedTimer timer;
        timer.start();
        kernel.launchApplet(kernel.retrieveApplet(a[4], a[5]), QString(), 1);
        const double first = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        waitForEnd();
        if (twice) {
            timer.restart();
            kernel.launchApplet(kernel.retrieveApplet(a[4], a[5]), QString(), 1);
            const double second = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            waitForEnd();
            std::printf("first start: %.1f ms\nsecond start: %.1f ms\n", first, second);
        }
        kernel.logoff(QString());
    } catch (const kv::Exception& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

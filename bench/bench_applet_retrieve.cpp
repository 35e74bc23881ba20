// One applet start as the agent makes it, for bench/applet-download: log in, download the
// package, check its signature, launch it, wait until it has ended, log off.
//
//   bench_applet_retrieve PLATFORM_URL USER PASSWORD PACKAGE_URL NAME ROOTS PUBLISHER
#include "BenchAgent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 8) {
        std::fputs("usage: bench_applet_retrieve PLATFORM_URL USER PASSWORD PACKAGE_URL NAME "
                   "ROOTS PUBLISHER\n",
                   stderr);
        return 2;
    }
    try {
        BenchAgent agent("domain=" + a[1].toUtf8() + "\npublisher=" + a[7].toUtf8() +
                             "\npublisherroots=" + a[6].toUtf8() + "\n",
                         a[2], a[3]);
        kv::TdmEBIZKERNEL& kernel = agent.kernel();
        kernel.launchApplet(kernel.retrieveApplet(a[4], a[5]), QString(), 1);
        const QDeadlineTimer deadline(60000);
        while (!kernel.getRunningApplets().isEmpty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        kernel.logoff(QString());
    } catch (const kv::Exception& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

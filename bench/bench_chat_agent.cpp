// The agent's direct message service against a running kvplatform: its memory after it has
// received LINES lines, and its own processor time while it sits logged in and polls.
//
//   bench_chat_agent URL RECEIVER PASSWORD SENDER PASSWORD [LINES] [IDLE_SECONDS]
//
// SENDER sends LINES messages to RECEIVER straight through the service; RECEIVER's agent reads
// them with its service until all have arrived, then polls with its timers (every 9 s, users
// every 30 s) for IDLE_SECONDS. Prints the resident memory before and after, and the processor
// time of the idle period as a share of one core.
#include "BenchAgent.h"
#include "messaging/DDirectMsg.h"
#include "soap/KVSoapServiceClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for milliseconds, sleeping while there is nothing to do, as the agent's
// own loop does.
void pump(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 6) {
        std::fputs("usage: bench_chat_agent URL RECEIVER PASSWORD SENDER PASSWORD [LINES] "
                   "[IDLE_SECONDS]\n",
                   stderr);
        return 2;
    }
    const int lines = a.size() > 6 ? a[6].toInt() : 10000;
    const int idleSeconds = a.size() > 7 ? a[7].toInt() : 60;
    try {
        BenchAgent agent("domain=" + a[1].toUtf8() + "\n", a[2], a[3]);
        kv::TdmEBIZKERNEL& kernel = agent.kernel();
        kv::TdmDIRECTMSG chat(kernel);
        int received = 0;
        chat.setOnNewConversation([&](QObject*, const kv::TKVDirectMessage&) { ++received; });
        chat.setOnMessageReceived([&](QObject*, const kv::TKVDirectMessage&) { ++received; });
        chat.refreshUsers();
        pump(1000);
        const long before = residentKb();

        kv::KVSoapServiceClient sender(kernel.getSettings().getServiceURL());
        if (!sender.Login(a[4], a[5]) || !sender.responseHeader()) {
            std::fputs("the sender's login was refused\n", stderr);
            return 1;
        }
        const kv::TKVSessionInfo senderSession = *sender.responseHeader();
        const int receiverId = kernel.getSessionInfo().UserID;
        for (int i = 0; i < lines; ++i) {
            sender.setOutboundHeader(senderSession);
            sender.sendPlatformMessage(senderSession.UserID, QString(), receiverId,
                                       QStringLiteral("line %1 of the memory benchmark").arg(i));
            if (i % 500 == 499) {
                chat.readMessages();
                QCoreApplication::processEvents();
            }
        }
        const QDeadlineTimer deadline(120000);
        while (received < lines && !deadline.hasExpired()) {
            chat.readMessages();
            pump(50);
        }
        const long after = residentKb();

        chat.startTimers();
        pump(2000);
        const double cpuBefore = cpuSeconds();
        pump(idleSeconds * 1000);
        const double idleCpu = cpuSeconds() - cpuBefore;
        chat.stopTimers();
        std::printf("received %d of %d lines\n", received, lines);
        std::printf("resident memory: %ld KB before, %ld KB after (%.0f bytes a line)\n", before,
                    after, double(after - before) * 1024.0 / double(qMax(1, received)));
        std::printf("idle, logged in and polling for %d s: %.3f s of processor time (%.3f %% of "
                    "one core)\n",
                    idleSeconds, idleCpu, 100.0 * idleCpu / double(idleSeconds));
    } catch (const kv::Exception& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

// What careless or hostile clients cannot do to a running kvplatform: hold its workers by
// sending slowly, take all its connections from one address, fill its memory with a body,
// fill its store without logging in, share its port, or reach files it did not issue.
#include "PlatformFixture.h"
#include "RawHttpClient.h"
#include "catalogue/CatalogueContract.h"
#include "soap/AppServerContract.h"
#include "soap/KVSoapContract.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("hostile-Secret-4");

class PlatformHostile : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("mia"), kPassword,
                {QStringLiteral("--customer"), QStringLiteral("800001")});
    }

    int port() const { return portOf(platform.url()); }

    // Whether checkSession from 127.0.0.1 is answered.
    bool othersAreServed() {
        const net::HttpResponse answer = call("checkSession");
        return answer.status == 200;
    }
};

TEST_F(PlatformHostile, ClientsThatSendSlowlyKeepNoOneElseWaiting) {
    ASSERT_TRUE(serve());
    const QByteArray request = postRequest(kServicePath, soapCall("checkSession"));
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<RawHttpClient>(port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send(request.left(1)));
    }
    // Another client's call while the 50 go on sending their requests a byte at a time.
    std::future<net::HttpResponse> answer = std::async(
        std::launch::async, [&] { return post(platform.serviceUrl(), soapCall("checkSession")); });
    const auto end = std::chrono::steady_clock::now() + 20s;
    qsizetype sent = 1;
    while (answer.wait_for(100ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end && sent < request.size()) {
        for (const auto& client : slow) {
            ASSERT_TRUE(client->send(request.mid(sent, 1))) << "a slow client was dropped";
        }
        ++sent;
    }
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready)
        << "no answer while 50 clients sent slowly";
    EXPECT_EQ(answer.get().status, 200);
}

TEST_F(PlatformHostile, ARequestMustArriveWholeWithinTheRequestTimeout) {
    ASSERT_TRUE(serve({QStringLiteral("--request-timeout"), QStringLiteral("2")}));
    const QByteArray request = postRequest(kServicePath, soapCall("checkSession"));
    const qsizetype headerSize = request.indexOf("\r\n\r\n") + 4;
    struct Case {
        const char* name;
        QByteArray first;         // sent at once
        QByteArray drip;          // then a byte every 100 ms
        bool answerFirst = false; // a whole request first, answered, then silence
    };
    const Case cases[] = {
        {"silent", {}, {}},
        {"headers a byte at a time", {}, request},
        {"body a byte at a time", request.left(headerSize), request.mid(headerSize)},
        {"idle after an answer", request, {}, true},
    };
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<RawHttpClient>(port()));
        ASSERT_TRUE(clients.back()->send(c.first));
        if (c.answerFirst) {
            EXPECT_EQ(statusOf(clients.back()->readAnswer(10s)), 200);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::milliseconds> closedAfter(std::size(cases), 0ms);
    for (qsizetype step = 0; std::chrono::steady_clock::now() - start < 15s; ++step) {
        bool allClosed = true;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (closedAfter[i] > 0ms) {
                continue;
            }
            const QByteArray& drip = cases[i].drip;
            if ((step < drip.size() && !clients[i]->send(drip.mid(step, 1))) ||
                clients[i]->closedWithin(1ms)) {
                closedAfter[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                continue;
            }
            allClosed = false;
        }
        if (allClosed) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_GT(closedAfter[i], 1500ms) << "closed before its time";
        EXPECT_LT(closedAfter[i], 10s) << "still open";
    }
    EXPECT_TRUE(othersAreServed());
    ASSERT_EQ(platform.stop(), 0);
    EXPECT_EQ(
        platform.log().count(QStringLiteral(" 127.0.0.1 closed: no whole request within 2 s\n")),
        std::size(cases))
        << platform.log().toStdString();
}

TEST_F(PlatformHostile, OneAddressGetsOnlyItsShareOfTheConnections) {
    ASSERT_TRUE(serve({QStringLiteral("--max-connections-per-address"), QStringLiteral("4")}));
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(port(), "127.0.0.2"));
    }
    // Accepted and closed again at once.
    RawHttpClient fifth(port(), "127.0.0.2");
    EXPECT_TRUE(fifth.closedWithin(5s));
    EXPECT_TRUE(fifth.received().isEmpty());
    // The four held ones are served, and so is everyone else.
    const QByteArray request = postRequest(kServicePath, soapCall("checkSession"));
    for (const auto& client : held) {
        ASSERT_TRUE(client->send(request));
        EXPECT_EQ(statusOf(client->readAnswer(10s)), 200);
    }
    EXPECT_TRUE(othersAreServed());
}

TEST_F(PlatformHostile, BodiesOverTheLimitAreRefusedAsSoonAsTheyCrossIt) {
    ASSERT_TRUE(serve());
    constexpr qint64 kAttempt = 256 * 1024 * 1024;
    // What the server may have taken in before it cuts the body off: the limit (16 MB) and the
    // sockets' buffers.
    constexpr qint64 kMostTaken = 24 * 1024 * 1024;
    const QByteArray piece(64 * 1024, ' ');
    const struct {
        const char* name;
        QByteArray headers;
        QByteArray framedPiece;
    } cases[] = {
        {"with a length", "Content-Length: " + QByteArray::number(kAttempt) + "\r\n", piece},
        {"chunked", "Transfer-Encoding: chunked\r\n",
         QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpClient client(port());
        ASSERT_TRUE(client.send("POST " + kServicePath.toUtf8() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
                                c.headers + "\r\n"));
        qint64 sent = 0;
        while (sent < kAttempt && client.send(c.framedPiece)) {
            sent += piece.size();
        }
        EXPECT_LT(sent, kMostTaken) << "the server read on";
        EXPECT_TRUE(client.closedWithin(10s));
        EXPECT_EQ(statusOf(client.received()), 413) << client.received().left(200).toStdString();
        EXPECT_TRUE(othersAreServed());
    }
    ASSERT_EQ(platform.stop(), 0);
    EXPECT_EQ(
        platform.log().count(QStringLiteral(" POST ") + kServicePath + QStringLiteral(" - 413")), 2)
        << platform.log().toStdString();
    EXPECT_FALSE(platform.log().contains(QStringLiteral("http:"))) << platform.log().toStdString();
}

// The server's resident memory in kB, from /proc.
qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no status of process " << pid;
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    ADD_FAILURE() << "no VmRSS in the status of process " << pid;
    return 0;
}

TEST_F(PlatformHostile, RefusedBodiesLeaveNoMemoryBehind) {
    ASSERT_TRUE(serve());
    const QByteArray piece(64 * 1024, ' ');
    const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    const auto refuseOne = [&] {
        RawHttpClient client(port());
        client.send("POST " + kServicePath.toUtf8() +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n");
        // 32 MB at most, then its end, for a server that reads it all.
        int pieces = 0;
        while (pieces < 512 && client.send(chunk)) {
            ++pieces;
        }
        if (pieces == 512) {
            client.send("0\r\n\r\n");
        }
        EXPECT_TRUE(client.closedWithin(10s));
        EXPECT_EQ(statusOf(client.received()), 413);
    };
    refuseOne();
    const qint64 afterOne = residentKb(platform.processId());
    for (int i = 0; i < 7; ++i) {
        refuseOne();
    }
    const qint64 afterEight = residentKb(platform.processId());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: only the answers count here.
    (void)afterOne;
    (void)afterEight;
#else
    // A refused body takes up to the limit (16 MB) while it arrives, and gives it back.
    EXPECT_LT(afterEight - afterOne, 16 * 1024) << afterOne << " kB, then " << afterEight << " kB";
#endif
    EXPECT_TRUE(othersAreServed());
}

TEST_F(PlatformHostile, CallersWithoutASessionAddAtMostARowPerOperationAndMinute) {
    ASSERT_TRUE(serve());
    const QString madeUp(65000, u'X');
    const QString unknown = platform::PlatformStore::kUnknownOperation;
    const struct {
        const char* name;
        QString path;
        QByteArray body;
        QString recordedAs;
    } cases[] = {
        {"an unknown operation", kServicePath, soap::Writer(soap::kServiceNs, madeUp).toBytes(),
         unknown},
        {"an unknown provider operation", kServicePath,
         soap::Writer(soap::kAppServerNs, madeUp).toBytes(), unknown},
        {"an unknown catalogue operation", QStringLiteral("/soap/kvcat.dll/soap/ICatalogueService"),
         soap::Writer(catalogue::kServiceNs, madeUp).toBytes(), unknown},
        {"a wrong password", kServicePath,
         soapCall("Login",
                  [](soap::Writer& w) {
                      w.param("aUserName", QStringLiteral("mia"));
                      w.param("aPassword", QStringLiteral("no"));
                  }),
         QStringLiteral("Login")},
        {"a made-up session", kServicePath,
         soapCall("checkSession", {}, QStringLiteral("0123456789abcdef0123456789abcdef")),
         QStringLiteral("checkSession")},
    };
    constexpr int kEach = 100;
    std::map<QString, int> sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kEach; ++i) {
            const net::HttpResponse answer = post(platform.url() + c.path, c.body);
            ASSERT_TRUE(answer.status == 200 || answer.status == 500) << answer.status;
        }
        sent[c.recordedAs] += kEach;
    }
    // Counted, never kept as sent: a row per name and minute (two if a minute ended meanwhile).
    std::map<QString, int> counted;
    std::map<QString, int> rows;
    for (const platform::CallRecord& c : store().calls()) {
        EXPECT_FALSE(c.userId.has_value());
        // Cut for the failure message only: a name kept whole would not equal its case's.
        counted[c.operation.left(100)] += c.times;
        ++rows[c.operation.left(100)];
    }
    EXPECT_EQ(counted, sent);
    for (const auto& [operation, count] : rows) {
        SCOPED_TRACE(operation.toStdString());
        EXPECT_LE(count, 2);
    }
}

TEST_F(PlatformHostile, APortSomeoneListensOnIsRefused) {
    ASSERT_TRUE(serve());
    // Another program listening with SO_REUSEPORT, as a second kvplatform once did.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);

    const struct {
        const char* holder;
        int port;
    } cases[] = {{"kvplatform", port()}, {"a socket with SO_REUSEPORT", ntohs(address.sin_port)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        const QString listen = QStringLiteral("127.0.0.1:%1").arg(c.port);
        const CommandResult result =
            runPlatform({QStringLiteral("serve"), QStringLiteral("--data"),
                         env.path(QStringLiteral("other")), QStringLiteral("--listen"), listen});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, QStringLiteral("kvplatform: Cannot listen on %1: address already "
                                             "in use\n")
                                  .arg(listen));
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    ::close(other);
    EXPECT_TRUE(othersAreServed());
}

TEST_F(PlatformHostile, OnlyTheNamesIssuedServeACatalogue) {
    ASSERT_TRUE(serve());
    const QString session = login(QStringLiteral("mia"), kPassword).SessionID;
    TKVPriCatRequest request;
    request.Custno = QStringLiteral("800001");
    request.Language = QStringLiteral("EN");
    const net::HttpResponse issued = call(
        "getPRICATFILEURL", [&](soap::Writer& w) { w.param("request", request); }, session);
    ASSERT_EQ(issued.status, 200) << issued.body.toStdString();
    const QString address = soap::Reader(issued.body).get<QString>("return");
    const QString path = QUrl(address).path();
    ASSERT_TRUE(path.startsWith(QStringLiteral("/pricat/"))) << address.toStdString();

    const auto get = [&](const QString& target) {
        RawHttpClient client(port());
        client.send("GET " + target.toUtf8() +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return client.readAnswer(10s);
    };
    const QByteArray served = get(path + QStringLiteral("?lang=EN"));
    EXPECT_EQ(statusOf(served), 200);
    EXPECT_TRUE(served.contains("\r\n\r\nx")) << "a zlib stream starts with 0x78";
    EXPECT_EQ(statusOf(get(path)), 200);
    const QString refused[] = {
        path + QStringLiteral("%00.txt"),
        path + QStringLiteral("%00"),
        path + QStringLiteral(".txt"),
        path + QStringLiteral("/"),
        path + QStringLiteral("%2f"),
        path.toUpper(),
        QStringLiteral("/pricat/%2e%2e%2fplatform.db"),
        QStringLiteral("/pricat/"),
    };
    for (const QString& target : refused) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(statusOf(get(target)), 404);
    }
}

} // namespace
} // namespace kv::test

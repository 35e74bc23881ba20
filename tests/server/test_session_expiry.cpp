// Session lifetime, with the store's clock in the test's hands and the server in the test
// process over loopback.
#include "PlatformFixture.h"
#include "server/DirectoryStore.h"
#include "server/KVSoapServiceHandler.h"
#include "server/PlatformHttpServer.h"
#include "server/SoapDispatcher.h"
#include "soap/KVSoapContract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace kv::test {
namespace {

using namespace platform;

// The whole path runs in this process: HTTP server, dispatcher, service and store. The store takes
// the time from a function of the test, so half an hour passes by adding to a counter, without any
// sleep.
TEST(SessionExpiry, ASessionEndsAfterItsIdleTimeAndEachUseExtendsIt) {
    TestEnvironment env;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Atomic, as the clock may be read while the server handles a request outside the test's own
    // thread.
    std::atomic<int> minutes{0};
    PlatformStore store(env.path(QStringLiteral("data/platform.db")),
                        [&] { return start.addSecs(60LL * minutes); });
    const QString password = QStringLiteral("ivan-Secret-5");
    UserRecord ivan;
    ivan.userName = QStringLiteral("ivan");
    store.addUser(ivan, password, {QStringLiteral("400001")});
    KVSoapServiceHandler service(store, env.path(QStringLiteral("data/pricat")),
                                 std::chrono::minutes(30));
    SoapDispatcher dispatcher;
    dispatcher.add(service);
    std::mutex logMutex;
    QStringList log;
    // Lines can arrive from the server's threads, so the list is only touched under the mutex,
    // also when the test reads it at the end.
    PlatformHttpServer server(dispatcher, std::nullopt, [&](const QString& line) {
        const std::lock_guard lock(logMutex);
        log << line;
    });
    // Port 0 lets the system choose a free one; the address is therefore asked from the server
    // afterwards.
    server.bind(QStringLiteral("127.0.0.1"), 0);
    server.start();
    const QString url = server.url() + kServicePath;

    // Status 200 is required for ended sessions too: these operations answer false and do not
    // fault.
    const auto ask = [&](const char* operation, const QString& sessionId) {
        const net::HttpResponse answer = post(url, soapCall(operation, {}, sessionId));
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return soap::Reader(answer.body).get<bool>("return");
    };
    const net::HttpResponse loggedIn = post(url, soapCall("Login", [&](soap::Writer& w) {
                                                w.param("aUserName", QStringLiteral("ivan"));
                                                w.param("aPassword", password);
                                            }));
    ASSERT_EQ(loggedIn.status, 200) << loggedIn.body.toStdString();
    const QString session = soap::Reader(loggedIn.body)
                                .header<TKVSessionInfo>(soap::kSessionHeader)
                                .value_or(TKVSessionInfo())
                                .SessionID;
    ASSERT_FALSE(session.isEmpty());

    // The clock stands at 29, 59, 89, 120 and 120 minutes. Each successful check restarts the 30
    // minutes, so 89 is still open, being 30 after 59, while 120 is 31 after 89. The limit itself
    // is still inside.
    const struct {
        int advance; // minutes since the last step
        bool open;
    } steps[] = {
        {29, true},  // within the idle time
        {30, true},  // exactly the idle time after the last use: 59 minutes after login
        {30, true},  // the use before counted
        {31, false}, // idle longer than allowed
        {0, false},  // and it stays ended
    };
    // provONLINEUSERS shows ivan online exactly while his session lives.
    const auto online = [&] {
        const std::vector<PresenceRecord> users = DirectoryStore(store).presence(
            *store.findUser(QStringLiteral("ivan")), std::chrono::minutes(30));
        return users.size() == 1 && users[0].sessionStart.has_value();
    };
    for (const auto& step : steps) {
        minutes += step.advance;
        // Asked before checkSession, because that call is a use and would renew the session whose
        // state is being looked at.
        EXPECT_EQ(online(), step.open) << "at minute " << minutes;
        EXPECT_EQ(ask("checkSession", session), step.open) << "at minute " << minutes;
    }
    // Unlike the two boolean operations, one that needs a session answers an expired one with a
    // fault.
    const net::HttpResponse customers =
        post(url, soapCall(
                      "getUserCustomers", [](soap::Writer& w) { w.param("aUserName", QString()); },
                      session));
    EXPECT_EQ(faultOf(customers.body), QStringLiteral("Session expired or invalid"));
    EXPECT_FALSE(ask("Logoff", session)) << "an expired session was still open";

    server.stop();
    const std::lock_guard lock(logMutex);
    // One line per request: the login, five checks, then getUserCustomers and Logoff, 8 in all.
    // The presence queries go straight to the store and log nothing.
    EXPECT_EQ(log.size(), 1 + static_cast<qsizetype>(std::size(steps)) + 2);
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(session) || line.contains(password)) << line.toStdString();
    }
}

} // namespace
} // namespace kv::test

// Housekeeping on a real store and catalogue folder, with the store's clock in the test's hands,
// and in the background of a running kvplatform.
#include "PlatformFixture.h"
#include "server/ActivityLog.h"
#include "server/Housekeeping.h"
#include "server/MessageStore.h"
#include "server/PriCatFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 24 * kHour;

class HousekeepingRounds : public ::testing::Test {
protected:
    void SetUp() override {
        UserRecord user;
        user.userName = QStringLiteral("hana");
        userId = store.addUser(user, QStringLiteral("hana-Secret-6"), {QStringLiteral("900001")});
        retention.calls = std::chrono::days(1);
        retention.sessions = std::chrono::minutes(10); // shorter than the session lifetime
        retention.catalogueCopies = std::chrono::days(1);
        retention.catalogueCache = std::chrono::days(7);
    }

    // Sets the store's clock to seconds after the start.
    void at(qint64 seconds) { elapsed = seconds; }
    bool isServed(const QString& name) const {
        return catalogues.servedPath(name.left(name.indexOf(u'?'))).has_value();
    }
    size_t activityCount() const {
        size_t count = 0;
        activities.forEach(std::nullopt, [&](const ActivityRecord&) { ++count; });
        return count;
    }
    qsizetype cachedCount() const {
        return QDir(env.path(QStringLiteral("data/pricat/cache"))).entryList(QDir::Files).size();
    }
    bool sessionOpen(const QString& id) { return store.useSession(id, kSessionTtl).has_value(); }

    static constexpr std::chrono::minutes kSessionTtl{60};
    TestEnvironment env;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::atomic<qint64> elapsed{0};
    PlatformStore store{env.path(QStringLiteral("data/platform.db")), [this] {
                            return start.addSecs(elapsed);
                        }};
    PriCatFiles catalogues{store, env.path(QStringLiteral("data/pricat"))};
    ActivityLog activities{store};
    MessageStore messages{store};
    Retention retention;
    int userId = 0;
};

TEST_F(HousekeepingRounds, EachKindGoesOnceItsRetentionHasPassedAndNotBefore) {
    // Day 0: more calls and activity records than one batch, a session, a catalogue copy (and
    // its cache entry).
    for (int i = 0; i < 1234; ++i) {
        store.recordCall(QStringLiteral("checkSession"), userId);
    }
    for (int i = 0; i < 250; ++i) {
        activities.record(userId, 7, i % 2 == 0 ? QStringLiteral("START") : QStringLiteral("END"));
    }
    // Messages: 120 of 150 read on day 0.
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(messages.record(userId, QString(), userId, QStringLiteral("m%1").arg(i)));
    }
    ASSERT_EQ(messages.take(userId, 120).size(), 120u);
    store.openSession(QStringLiteral("session-of-day-0"), userId);
    const QString firstCopy =
        catalogues.issue(userId, QStringLiteral("900001"), QStringLiteral("EN"));
    // Day 2: the articles change; new calls, sessions and a copy.
    at(2 * kDay - 30 * 60);
    store.openSession(QStringLiteral("session-used-30-minutes-ago"), userId);
    at(2 * kDay);
    store.addArticles({{QStringLiteral("A-1"), QString(), QStringLiteral("Bolt"), QString(), 5}});
    for (int i = 0; i < 7; ++i) {
        store.recordCall(QStringLiteral("checkSession"), userId);
    }
    activities.record(userId, 7, QStringLiteral("START"));
    ASSERT_TRUE(messages.record(userId, QString(), userId, QStringLiteral("unread")));
    store.openSession(QStringLiteral("session-of-day-2"), userId);
    const QString secondCopy =
        catalogues.issue(userId, QStringLiteral("900001"), QStringLiteral("EN"));
    ASSERT_EQ(cachedCount(), 2);

    Housekeeping housekeeping(store, catalogues, retention, kSessionTtl);
    const struct {
        qint64 at;
        HousekeepingRound removed;
        size_t calls;
        size_t activities;
        qsizetype cached;
        bool firstServed;
        bool secondServed;
    } rounds[] = {
        // The day-0 calls, activity, session and copy, the cache entry of the old articles, the
        // read messages and those of day 0 never read.
        {2 * kDay, {1234, 250, 1, 1, 1, 150}, 7, 1, 1, false, true},
        // Nothing has come of age since.
        {2 * kDay + kHour / 2, {0, 0, 0, 0, 0, 0}, 7, 1, 1, false, true},
        // A week and a day on: everything, the unused cache entry and the unread message too.
        {9 * kDay + kHour, {7, 1, 2, 1, 1, 1}, 0, 0, 0, false, false},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.at);
        at(round.at);
        const HousekeepingRound removed = housekeeping.runOnce();
        if (round.at < 3 * kDay) {
            // Used within the session lifetime, which outlasts the retention: kept, and open.
            EXPECT_TRUE(sessionOpen(QStringLiteral("session-used-30-minutes-ago")));
        }
        EXPECT_EQ(removed.calls, round.removed.calls);
        EXPECT_EQ(removed.activities, round.removed.activities);
        EXPECT_EQ(removed.sessions, round.removed.sessions);
        EXPECT_EQ(removed.catalogueCopies, round.removed.catalogueCopies);
        EXPECT_EQ(removed.cachedCatalogues, round.removed.cachedCatalogues);
        EXPECT_EQ(removed.messages, round.removed.messages);
        EXPECT_EQ(store.calls().size(), round.calls);
        EXPECT_EQ(activityCount(), round.activities);
        EXPECT_EQ(cachedCount(), round.cached);
        EXPECT_EQ(isServed(firstCopy), round.firstServed);
        EXPECT_EQ(isServed(secondCopy), round.secondServed);
    }
    EXPECT_FALSE(store.priCatFileNamed(firstCopy).has_value());
    EXPECT_TRUE(
        QDir(env.path(QStringLiteral("data/pricat/issued"))).entryList(QDir::Files).isEmpty());
}

// A running platform clears the store in the background and keeps serving.
using HousekeepingOfServe = PlatformTest;

TEST_F(HousekeepingOfServe, ServeRemovesOldCallsInTheBackground) {
    addUser(QStringLiteral("ines"), QStringLiteral("ines-Secret-7"));
    {
        const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-40);
        PlatformStore old(dataFolder() + QStringLiteral("/platform.db"), [&] { return longAgo; });
        for (int i = 0; i < 3; ++i) {
            old.recordCall(QStringLiteral("checkSession"), std::nullopt);
        }
        old.recordCall(QStringLiteral("Login"), std::nullopt);
        ActivityLog(old).record(old.findUser(QStringLiteral("ines"))->id, 1,
                                QStringLiteral("START"));
    }
    ASSERT_TRUE(serve({QStringLiteral("--keep-calls"), QStringLiteral("39d")}));
    EXPECT_FALSE(ask("checkSession", QString()));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (store().calls().size() != 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    const std::vector<CallRecord> calls = store().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, QStringLiteral("checkSession"));
    EXPECT_GT(calls[0].at, QDateTime::currentDateTimeUtc().addDays(-1));
    ASSERT_EQ(platform.stop(), 0);
    EXPECT_TRUE(platform.log().contains(QStringLiteral(
        " housekeeping removed 4 calls, 1 activity records, 0 sessions, 0 catalogue copies, 0 "
        "cached catalogues, 0 messages\n")))
        << platform.log().toStdString();
}

} // namespace
} // namespace kv::test

// The store's queries on a real store file.
#include "server/PlatformStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kv::test {
namespace {

using namespace platform;

// Works on the store directly, without a server. Every test starts with a new store file holding
// one user, quinn, with two customers; the tests add posted lines, users or calls and compare what
// the queries return.
class PlatformStoreQueries : public ::testing::Test {
protected:
    void SetUp() override {
        UserRecord user;
        user.userName = QStringLiteral("quinn");
        userId = store.addUser(user, QStringLiteral("quinn-Secret-8"),
                               {QStringLiteral("700001"), QStringLiteral("700002")});
    }

    // Declared before the store on purpose: members are built in this order and destroyed in
    // reverse, so the environment provides the path first and outlives the store that has its file
    // open there.
    TestEnvironment env;
    PlatformStore store{env.path(QStringLiteral("data/platform.db"))};
    int userId = 0;
};

TEST_F(PlatformStoreQueries, PostedLinesOfACustomerAreThoseWithTheStartAsPlainText) {
    store.addPostedLines(userId, QStringLiteral("700001"),
                         {QStringLiteral("ORDER;A100;d;po"), QStringLiteral("LINE;A100;x;1;y"),
                          QStringLiteral("line;A100;x;2;y"), QStringLiteral("LINE;A1%;x;3;y")});
    store.addPostedLines(userId, QStringLiteral("700002"), {QStringLiteral("LINE;A100;z;4;y")});
    // A second post for 700001 after one for 700002, so an answer has to join separate posts of
    // one customer and keep the other's lines out.
    store.addPostedLines(userId, QStringLiteral("700001"), {QStringLiteral("LINE;A100;x;5;y")});

    // The start is compared character by character: "line;" in small letters does not match
    // "LINE;", "%" finds only the line that really contains it, and "_" does not stand for the 1
    // in A100. An empty start matches every line of the customer, in the order of posting, and an
    // unknown customer has none.
    const struct {
        QString custNo;
        QString start;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("700001"),
         QStringLiteral("LINE;A100;"),
         {QStringLiteral("LINE;A100;x;1;y"), QStringLiteral("LINE;A100;x;5;y")}},
        {QStringLiteral("700002"),
         QStringLiteral("LINE;A100;"),
         {QStringLiteral("LINE;A100;z;4;y")}},
        {QStringLiteral("700001"), QStringLiteral("LINE;A1%;"), {QStringLiteral("LINE;A1%;x;3;y")}},
        {QStringLiteral("700001"), QStringLiteral("LINE;A_00;"), {}},
        {QStringLiteral("700001"), QStringLiteral("ORDER;"), {QStringLiteral("ORDER;A100;d;po")}},
        {QStringLiteral("700001"),
         QString(),
         {QStringLiteral("ORDER;A100;d;po"), QStringLiteral("LINE;A100;x;1;y"),
          QStringLiteral("line;A100;x;2;y"), QStringLiteral("LINE;A1%;x;3;y"),
          QStringLiteral("LINE;A100;x;5;y")}},
        {QStringLiteral("700003"), QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custNo.toStdString() + " " + c.start.toStdString());
        EXPECT_EQ(store.postedLinesOf(c.custNo, c.start), c.expected);
    }
}

TEST_F(PlatformStoreQueries, TheOrderBookReadsOnlyTheCustomersLinesThroughItsIndex) {
    // Spreads 50 lines over three customers in turn, 17 for 700000, 17 for 700001 and 16 for
    // 700002.
    for (int i = 0; i < 50; ++i) {
        store.addPostedLines(userId, QStringLiteral("70000%1").arg(i % 3),
                             {QStringLiteral("ORDER;A%1;d;po").arg(i)});
    }
    const QStringList plan = store.postedLinesOfPlan();
    ASSERT_FALSE(plan.isEmpty());
    // One search by customer, in the order of posting without sorting: no step reads the table
    // whole or sorts what it found.
    EXPECT_EQ(plan, QStringList{QStringLiteral(
                        "SEARCH edi_lines USING INDEX edi_lines_by_customer (cust_no=?)")});
}

TEST_F(PlatformStoreQueries, HasCustomerKnowsOnlyTheUsersOwnCustomers) {
    UserRecord other;
    other.userName = QStringLiteral("rita");
    const int otherId =
        store.addUser(other, QStringLiteral("rita-Secret-9"), {QStringLiteral("700003")});
    // 700003 exists but belongs to rita, so the answer depends on the pair and not on the number
    // being known. "70000" is only the beginning of quinn's numbers, and an empty number belongs
    // to nobody.
    const struct {
        int userId;
        QString custNo;
        bool expected;
    } cases[] = {
        {userId, QStringLiteral("700001"), true},
        {userId, QStringLiteral("700002"), true},
        {userId, QStringLiteral("700003"), false},
        {userId, QStringLiteral("70000"), false},
        {userId, QString(), false},
        {otherId, QStringLiteral("700003"), true},
        {otherId, QStringLiteral("700001"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.userId).toStdString() + " " + c.custNo.toStdString());
        EXPECT_EQ(store.hasCustomer(c.userId, c.custNo), c.expected);
    }
}

// Calls recorded at once by many threads share transactions, and each is in the file when its
// recordCall returns.
TEST_F(PlatformStoreQueries, EveryCallIsInTheFileWhenItsRecordReturns) {
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    // The threads only count what they miss; the one check is made after they have all been
    // joined.
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A second store on the same file sees what the writing store has committed, not what
            // it still holds in memory. A call that was only queued when recordCall returned would
            // be missing from its count.
            PlatformStore reader(env.path(QStringLiteral("data/platform.db")));
            // An operation name per thread, so the count each thread compares with i is not moved
            // by the others.
            const QString operation = QStringLiteral("op%1").arg(t);
            for (int i = 1; i <= kEach; ++i) {
                // Odd calls have a user and even ones none, which covers both the single records
                // and those that are counted together.
                store.recordCall(operation, i % 2 ? std::optional<int>(userId) : std::nullopt);
                if (i % 50 == 0 && reader.countCalls(operation) != i) {
                    ++missing;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(missing, 0);
    int counted = 0;
    for (const CallRecord& c :
         PlatformStore(env.path(QStringLiteral("data/platform.db"))).calls()) {
        counted += c.times;
    }
    // 8 threads with 300 calls each make 2400, summed over times because calls without a user
    // share records.
    EXPECT_EQ(counted, kThreads * kEach);
}

} // namespace
} // namespace kv::test

/*
 * Follows a report mail from the kernel's queue through a worker thread to a local SMTP sink, and
 * checks what arrived there. Listeners on the threaded kernel and the destructor of a derived
 * mailer write to one locked list, so a test can compare the exact order of queued, started,
 * finished and destroyed. Work happens on other threads, so a test waits for an event or a message
 * before it looks at results. The sink is started before a kernel is made. The last test runs the
 * same path through the agent kernel, which also has a direct way of sending that needs no wait.
 */
#include "errors/ExceptionReport.h"
#include "kernel/CustomThreadedKernel.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "kernel/SendMailThreadPoolItem.h"
#include "support/SmtpSink.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <mutex>

namespace kv {
namespace {

using test::SmtpSink;
using test::TestEnvironment;
using test::waitUntil;

// Generous: only a hang should ever reach it.
constexpr int kPatience = 60000;

MailSettings settingsFor(quint16 port) {
    return test::SmtpSink::mailSettings(port);
}

// A session that counts as logged in. A default-constructed session is the opposite case and makes
// queueReportMail queue nothing.
TKVSessionInfo loggedIn() {
    TKVSessionInfo s;
    s.UserName = QStringLiteral("jan");
    s.Pwd = QStringLiteral("pw-5ecret");
    s.SessionID = QStringLiteral("sid-7f3a9c");
    return s;
}

// What the kernel's listeners and the items' destructors saw, in order.
class Events {
public:
    void add(const QString& event) {
        std::lock_guard lock(m_mutex);
        m_events << event;
    }
    // Returns a copy made under the lock, so the caller can compare and print it while other
    // threads go on adding events.
    QStringList all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int count(const QString& event) const { return static_cast<int>(all().count(event)); }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_mutex;
    QStringList m_events;
};

class ObservedMailer : public TMailerThr {
public:
    ObservedMailer(TKVNotifyWindow& window, Events& events, quint16 port)
        : TMailerThr(window, QStringLiteral("127.0.0.1"), QStringLiteral("M - kvebizcc"),
                     QStringLiteral("reports@example.com"), QStringLiteral("agent@example.com"),
                     QStringLiteral("body\r\n"), port),
          m_events(events) {}
    // Runs when the item is freed, possibly after the test body has moved on, so the event list
    // has to outlive the kernel that owns the item.
    ~ObservedMailer() override { m_events.add(QStringLiteral("destroyed")); }

private:
    Events& m_events;
};

// The kernel's two pools of five workers, with every notification recorded.
class MailerItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sink.start()) << sink.error().toStdString();
        // Five is the number of workers in a pool and two the number of pools.
        m_kernel = std::make_unique<TCustomThreadedKernel>(nullptr, 5, 2);
        m_kernel->setOnItemQueued([this](QObject*, TKVThreadPoolItem* item) {
            // The pool is looked up inside the notification, while the item surely exists. A
            // finished item is freed, so tests keep this flag and not the item.
            queuedOnFirstPool = item->Pool() == &m_kernel->pool(0);
            events.add(QStringLiteral("queued"));
        });
        m_kernel->setOnItemStarted(
            [this](QObject*, TKVThreadPoolItem*) { events.add(QStringLiteral("started")); });
        m_kernel->setOnItemError(
            [this](QObject*, TKVThreadPoolItem*) { events.add(QStringLiteral("failed")); });
        m_kernel->setOnItemFinished([this](QObject*, TKVThreadPoolItem* item) {
            events.add(QStringLiteral("finished"));
            const auto* mailer = dynamic_cast<TMailerThr*>(item);
            // A fatal assertion leaves just this listener. The test goes on, but is marked as
            // failed.
            ASSERT_NE(mailer, nullptr);
            EXPECT_EQ(mailer->MaxRetries(), 3);
            // The item frees itself when done, and yet it can be examined here, because this
            // notification comes before it is destroyed.
            EXPECT_TRUE(mailer->FreeWhenDone());
            EXPECT_EQ(mailer->RunCount(), 1);
        });
    }

    // The kernel goes first, while the events and the sink that its listeners and items use are
    // still alive.
    void TearDown() override { m_kernel.reset(); }

    TCustomThreadedKernel& kernel() { return *m_kernel; }

    TestEnvironment env;
    // Needs the root folder of env, so it has to stay declared after it.
    SmtpSink sink{env.root()};
    Events events;
    bool queuedOnFirstPool = false;

private:
    std::unique_ptr<TCustomThreadedKernel> m_kernel;
};

TEST_F(MailerItemTest, QueuedReportArrivesOnceFromTheFirstPool) {
    const TKVSessionInfo session = loggedIn();
    QStringList lines;
    buildExceptionReport({QStringLiteral("EOleException"), QStringLiteral("M")}, lines,
                         {QStringLiteral("L.M.T.R.S."), session.UserName,
                          SystemInfo::current(env.host().tempFolder),
                          QDateTime::currentDateTime()});
    // The call changes the caller's lines as well as queueing the mail: it puts the session block
    // in front. Of the program's path only the file name reaches the subject, so
    // /opt/kv/bin/kvebizcc ends as "M - kvebizcc".
    queueReportMail(kernel(), settingsFor(sink.port()), session, QString(), QStringLiteral("M"),
                    &lines, QStringLiteral("/opt/kv/bin/kvebizcc"));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("finished")) == 1; }, kPatience))
        << events.all().join(u' ').toStdString();
    EXPECT_TRUE(queuedOnFirstPool);
    EXPECT_EQ(events.all(), (QStringList{QStringLiteral("queued"), QStringLiteral("started"),
                                         QStringLiteral("finished")}));

    const QList<QJsonObject> got = sink.messages();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject& m = got.first();
    EXPECT_EQ(m[QStringLiteral("subject")].toString(), QStringLiteral("M - kvebizcc"));
    // The session carries no e-mail address here. The agent kernel's test below sets one, and the
    // mail then leaves from that address.
    EXPECT_EQ(m[QStringLiteral("mail_from")].toString(), QStringLiteral("agent@example.com"));
    EXPECT_EQ(m[QStringLiteral("rcpt_tos")].toArray(),
              QJsonArray{QStringLiteral("reports@example.com")});
    // The caller's lines got the session block in front of the report.
    ASSERT_GT(lines.size(), 1);
    // The whole session block is one list entry with its own line breaks inside, which moves the
    // report's first line from index 0 to 1.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("************\r\nSESSION INFO\r\n")));
    EXPECT_EQ(lines[1], QStringLiteral("An Exception has occured!"));
    EXPECT_EQ(m[QStringLiteral("body")].toString(),
              lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    // The block ends with a line break and joining adds another, which leaves one blank line
    // between block and report.
    EXPECT_TRUE(m[QStringLiteral("body")].toString().contains(
        QStringLiteral("************\r\n\r\nAn Exception has occured!\r\n")));
}

TEST_F(MailerItemTest, ARefusedConnectionFinishesTheItemSilently) {
    // The item is handed over with its ownership and aimed at a port where nobody listens, so
    // connecting fails at once.
    kernel().queueItem(0, std::make_unique<ObservedMailer>(kernel().notifyWindow(), events,
                                                           test::closedLoopbackPort()));
    ASSERT_TRUE(
        waitUntil([&] { return events.count(QStringLiteral("destroyed")) == 1; }, kPatience))
        << events.all().join(u' ').toStdString();
    // No failure, no retry: finished once, and freed after that.
    EXPECT_EQ(events.all(), (QStringList{QStringLiteral("queued"), QStringLiteral("started"),
                                         QStringLiteral("finished"), QStringLiteral("destroyed")}));
    EXPECT_TRUE(sink.messages().isEmpty());
}

TEST_F(MailerItemTest, NobodyLoggedInQueuesNothing) {
    queueReportMail(kernel(), settingsFor(sink.port()), TKVSessionInfo(), QString(),
                    QStringLiteral("first"), nullptr, QStringLiteral("kvebizcc"));
    // An empty list right after the call says little about a mail that might still come. The
    // second report settles it: exactly one message arrives, and it is the second.
    EXPECT_TRUE(events.all().isEmpty());

    queueReportMail(kernel(), settingsFor(sink.port()), loggedIn(), QString(),
                    QStringLiteral("second"), nullptr, QStringLiteral("kvebizcc"));
    ASSERT_TRUE(
        waitUntil([&] { return events.count(QStringLiteral("finished")) == 1; }, kPatience));
    const QList<QJsonObject> got = sink.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got.first()[QStringLiteral("subject")].toString(),
              QStringLiteral("second - kvebizcc"));
}

TEST(KernelReportMail, TheAgentKernelMailsReportsOfItsSession) {
    TestEnvironment env;
    SmtpSink sink{env.root()};
    ASSERT_TRUE(sink.start()) << sink.error().toStdString(); // before the kernel's threads
    TdmEBIZKERNEL kernel(env.host());
    kernel.setMailSettings(settingsFor(sink.port()));
    // The reference leads to the kernel's own record, so these assignments log the user in as far
    // as the report mail is concerned.
    kernel.getSessionInfo().UserName = QStringLiteral("jan");
    kernel.getSessionInfo().Email = QStringLiteral("jan@example.com");

    QStringList lines{QStringLiteral("An Exception has occured!")};
    // The exception's message becomes the first half of the subject. The class name does not
    // appear in it.
    kernel.sendExceptionReport({QStringLiteral("EOSError"), QStringLiteral("Disk gone")}, lines);
    ASSERT_TRUE(waitUntil([&] { return sink.messages().size() == 1; }, kPatience));
    EXPECT_EQ(sink.messages()[0][QStringLiteral("subject")].toString(),
              QStringLiteral("Disk gone - kvebizcc"));
    EXPECT_EQ(sink.messages()[0][QStringLiteral("mail_from")].toString(),
              QStringLiteral("jan@example.com"));

    // Sent at once, the subject as given; the queued one is out of the way first.
    ASSERT_TRUE(waitUntil([&] { return kernel.pool(0).BusyCount() == 0; }, kPatience));
    QStringList more{QStringLiteral("more")};
    // The message count is checked without waiting, because this call returns after the mail has
    // been delivered. The first argument shows up as the sender.
    kernel.sendReportMail(QStringLiteral("ops@example.com"), QStringLiteral("Direct"), &more);
    ASSERT_EQ(sink.messages().size(), 2);
    EXPECT_EQ(sink.messages()[1][QStringLiteral("subject")].toString(), QStringLiteral("Direct"));
    EXPECT_EQ(sink.messages()[1][QStringLiteral("mail_from")].toString(),
              QStringLiteral("ops@example.com"));
}

} // namespace
} // namespace kv

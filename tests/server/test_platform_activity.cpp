// registerActivity as the agent calls it, and `kvplatform activity`, which lists what it kept.
#include "PlatformFixture.h"
#include "server/DirectoryStore.h"
#include "soap/KVSoapContract.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// Calls registerActivity on a running platform as two users, then reads back what was kept by
// running the activity command on the same data folder. SetUp creates the users and three menu
// entries, whose grants decide which application ids each user may report. Accepted calls must be
// listed one per line in the order they were made, and refused ones must leave the list empty.
// SetUp doesn't start the server, so a test calls serve() before it logs in.
const QString kAnaPassword = QStringLiteral("ana-Secret-3");
const QString kBoPassword = QStringLiteral("bo-Secret-8");

class PlatformActivity : public PlatformTest {
protected:
    // The users have to be added first, because their ids are read through findUser without a
    // check. The store opened here is local and is gone before a test starts the server.
    void SetUp() override {
        addUser(QStringLiteral("ana"), kAnaPassword);
        addUser(QStringLiteral("bo"), kBoPassword);
        platform::PlatformStore db = store();
        platform::DirectoryStore directory(db);
        // Hands back the new entry's id, which the grants below and the requests in the tests use.
        const auto add = [&](const char* name, const char* url, bool isPublic) {
            platform::MenuEntryRecord entry;
            entry.appName = QString::fromLatin1(name);
            entry.commandUrl = QString::fromLatin1(url);
            entry.isPublic = isPublic;
            return directory.addMenuEntry(entry, {});
        };
        // Ana's and bo's, bo's only, and everyone's.
        orderEntry = add("OrderEntry", "($OBJ)/Orders.kvx", false);
        crm = add("Crm", "($OBJ)/Crm.kvx", false);
        // No grant follows for this one: ana's call for it is accepted because the entry is
        // public.
        catalogue = add("Catalogue", "($OBJ)/Catalogue.kvx", true);
        const int ana = db.findUser(QStringLiteral("ana"))->id;
        const int bo = db.findUser(QStringLiteral("bo"))->id;
        directory.grantMenuEntry(ana, orderEntry);
        directory.grantMenuEntry(bo, orderEntry);
        directory.grantMenuEntry(bo, crm);
    }

    // The user id travels beside the session id, so a test can send one user's session with
    // another user's id. The raw answer is returned so that faults can be read from it.
    net::HttpResponse registerActivity(int applicationId, int userId, const QString& activity,
                                       const QString& sessionId) {
        return call(
            "registerActivity",
            [&](soap::Writer& w) {
                w.param("aApplicationID", applicationId);
                w.param("aUserID", userId);
                w.param("aActivity", activity);
            },
            sessionId);
    }

    // `kvplatform activity` with extra arguments.
    CommandResult listed(const QStringList& extra = {}) const {
        return runPlatform(
            QStringList{QStringLiteral("activity"), QStringLiteral("--data"), dataFolder()} +
            extra);
    }

    int orderEntry = 0;
    int crm = 0;
    int catalogue = 0;
};

TEST_F(PlatformActivity, IsRecordedForTheSessionsUserAndListedOldestFirst) {
    ASSERT_TRUE(serve());
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    // Shows that the limit of 32 counts characters: a limit on bytes would refuse this text at its
    // seventeenth character.
    const QString longest = QString(32, QChar(0x00E9)); // 32 characters, 64 bytes of UTF-8
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const struct {
        // Refers to ana or bo above, which outlive the table.
        const TKVSessionInfo& who;
        int applicationId;
        QString activity;
        QString listedAs; // the line after its time
    } calls[] = {
        {ana, orderEntry, QStringLiteral("START"),
         QStringLiteral(" ana %1 OrderEntry START").arg(orderEntry)},
        {bo, orderEntry, QStringLiteral("START"),
         QStringLiteral(" bo %1 OrderEntry START").arg(orderEntry)},
        {bo, crm, QStringLiteral("START"), QStringLiteral(" bo %1 Crm START").arg(crm)},
        {ana, catalogue, QStringLiteral("END"),
         QStringLiteral(" ana %1 Catalogue END").arg(catalogue)},
        {ana, orderEntry, longest,
         QStringLiteral(" ana %1 OrderEntry %2").arg(QString::number(orderEntry), longest)},
    };
    for (const auto& c : calls) {
        const net::HttpResponse answer =
            registerActivity(c.applicationId, c.who.UserID, c.activity, c.who.SessionID);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_EQ(faultOf(answer.body), QString());
    }

    const CommandResult all = listed();
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    // The output ends with a line break, which would otherwise add an empty last piece to the
    // count.
    const QStringList lines = all.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(std::size(calls))) << all.out.toStdString();
    QDateTime previous = before;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        // A UTC time in whole seconds, such as 2024-03-01T10:00:00Z, is 20 characters long; the
        // rest of the line is compared with listedAs.
        const QDateTime at = QDateTime::fromString(lines[i].left(20), Qt::ISODate);
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(at.timeSpec(), Qt::UTC);
        // Listed times have no milliseconds, so the fraction is taken off the bound. With a start
        // at 10:00:00.700 the bound becomes 10:00:00.000, and a line that says 10:00:00 still
        // passes. Two calls within the same second pass too.
        EXPECT_GE(at, previous.addMSecs(-previous.time().msec()));
        EXPECT_LE(at, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(lines[i].mid(20), calls[i].listedAs);
        previous = at;
    }
    // The name is matched without regard to case, and both spellings must give the same two lines.
    for (const QString& name : {QStringLiteral("bo"), QStringLiteral("BO")}) {
        const CommandResult ofBo = listed({QStringLiteral("--user"), name});
        EXPECT_EQ(ofBo.exitCode, 0) << ofBo.err.toStdString();
        EXPECT_EQ(ofBo.out, lines[1] + u'\n' + lines[2] + u'\n');
    }
    // An unknown name is an error with status 1, which keeps a misspelt user apart from one who
    // has no activity.
    const CommandResult ofNobody = listed({QStringLiteral("--user"), QStringLiteral("nobody")});
    EXPECT_EQ(ofNobody.exitCode, 1);
    EXPECT_EQ(ofNobody.err, QStringLiteral("kvplatform: There is no user \"nobody\"\n"));
    EXPECT_TRUE(ofNobody.out.isEmpty());
}

// Each row breaks one rule and is otherwise a call that would be accepted, so the fault text shows
// which check refused it.
TEST_F(PlatformActivity, RefusedActivityRecordsNothing) {
    ASSERT_TRUE(serve());
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    const QString noSession = QStringLiteral("Session expired or invalid");
    const struct {
        const char* name;
        QString sessionId;
        int userId;
        QString activity;
        QString fault;
        // Zero marks a row that names no application. The loop puts orderEntry in its place, which
        // ana may use, so the entry is not what gets those rows refused.
        int applicationId = 0; // orderEntry unless given
    } cases[] = {
        {"without a session", QString(), ana.UserID, QStringLiteral("START"), noSession},
        {"with a made-up session", QStringLiteral("0123456789abcdef0123456789abcdef"), ana.UserID,
         QStringLiteral("START"), noSession},
        {"for another user", ana.SessionID, bo.UserID, QStringLiteral("START"),
         QStringLiteral("Access denied to the activity of user %1").arg(bo.UserID)},
        {"empty", ana.SessionID, ana.UserID, QString(),
         QStringLiteral("The activity text is empty")},
        {"33 characters", ana.SessionID, ana.UserID, QString(33, u'x'),
         QStringLiteral("The activity text is longer than 32 characters")},
        {"two lines", ana.SessionID, ana.UserID, QStringLiteral("START\nEND"),
         QStringLiteral("The activity text holds a control character")},
        // Not in the user's menu, or in nobody's: the same answer.
        {"of an entry granted to another user", ana.SessionID, ana.UserID, QStringLiteral("START"),
         QStringLiteral("Access denied to the application %1").arg(crm), crm},
        {"of no entry", ana.SessionID, ana.UserID, QStringLiteral("START"),
         QStringLiteral("Access denied to the application 999999"), 999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const net::HttpResponse answer = registerActivity(
            c.applicationId != 0 ? c.applicationId : orderEntry, c.userId, c.activity, c.sessionId);
        // SOAP 1.1 over HTTP sends a fault with status 500.
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(faultOf(answer.body), c.fault);
    }
    // Listed once after all the rows, so a record left by one of them would show here. A store
    // without activity is no error: status 0 and no output.
    const CommandResult all = listed();
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.out.isEmpty()) << all.out.toStdString();
}

// The path has to be one that doesn't exist yet. The command must fail without creating the
// database or even the folder for it, so a mistyped --data leaves nothing behind.
TEST_F(PlatformActivity, AListingNeverMakesAStore) {
    const QString elsewhere = env.path(QStringLiteral("nothing-here"));
    const CommandResult result =
        runPlatform({QStringLiteral("activity"), QStringLiteral("--data"), elsewhere});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              QStringLiteral("kvplatform: There is no store at %1/platform.db\n").arg(elsewhere));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

} // namespace
} // namespace kv::test

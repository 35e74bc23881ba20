// kvplatform's commands as scripts and people run them.
#include "PlatformFixture.h"
#include "soap/KVSoapContract.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using PlatformCommandLine = PlatformTest;

// Runs kvplatform with argument lists and standard input and judges it by exit status, output and
// error text, then by what the store or a served platform makes of the result. Status 1 means that
// the data didn't allow the command, such as a name already taken, and 2 that the arguments were
// wrong. Commands that create users run before serve(), and the printed names and passwords are
// then used to log in. Passwords that a command generates are added to the fixture's secrets as
// soon as they are read.
TEST_F(PlatformCommandLine, AddUserRefusesAnExistingUserAndAnEmptyPassword) {
    addUser(QStringLiteral("frank"), QStringLiteral("frank-Secret-4"));
    // FRANK is refused because names are compared without case. Only the first line of input is
    // the password, without its line end, so "\r\nsecond line\n" gives an empty one, just as input
    // that ends at once does.
    const struct {
        QString user;
        QByteArray input;
        QString message;
    } cases[] = {
        {QStringLiteral("frank"), "other-password\n", QStringLiteral("exists already")},
        {QStringLiteral("FRANK"), "other-password\n", QStringLiteral("exists already")},
        {QStringLiteral("grace"), "\n", QStringLiteral("password")},
        {QStringLiteral("grace"), "\r\nsecond line\n", QStringLiteral("password")},
        {QStringLiteral("grace"), "", QStringLiteral("password")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + " / " + c.input.toStdString());
        const CommandResult result =
            runPlatform({QStringLiteral("adduser"), QStringLiteral("--data"), dataFolder(),
                         QStringLiteral("--user"), c.user},
                        c.input);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
    }
    // Opened after the commands have finished, to see what they left behind: a refused password
    // must not leave a user without one.
    const platform::PlatformStore db = store();
    EXPECT_FALSE(db.findUser(QStringLiteral("grace")).has_value());
    // The first password still holds; the refused one never took.
    EXPECT_TRUE(db.authenticate(QStringLiteral("frank"), QStringLiteral("frank-Secret-4")));
    EXPECT_FALSE(db.authenticate(QStringLiteral("frank"), QStringLiteral("other-password")));
}

// Arguments have to be checked in full before anything is written, because even rows with a valid
// --data must leave no folder behind.
TEST_F(PlatformCommandLine, BadArgumentsPrintTheUsageAndEndWithStatusTwo) {
    const QString data = dataFolder();
    const QString d = QStringLiteral("--data");
    // Among the rows: a listen address without a port and one above 65535; a repeated option; an
    // option without its value; and an option that belongs to another command. Time spans need a
    // number above zero directly followed by a unit, so "30", "0h", "10 m" and "d" all fail. The
    // objects path must begin with a slash, name something after it, and hold no empty or ".."
    // part. An empty user name for activity is refused too, and doesn't mean everyone.
    const QStringList cases[] = {
        {},
        {QStringLiteral("bogus")},
        {QStringLiteral("serve")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--port"), QStringLiteral("1")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--listen"), QStringLiteral("nohost")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--listen"),
         QStringLiteral("127.0.0.1:70000")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--cert"), QStringLiteral("c.pem")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--session-ttl"), QStringLiteral("0")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--session-ttl"), QStringLiteral("x")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--request-timeout"),
         QStringLiteral("0")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--max-connections-per-address"),
         QStringLiteral("-1")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--keep-calls"), QStringLiteral("30")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--keep-sessions"), QStringLiteral("0h")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--housekeeping-every"),
         QStringLiteral("10 m")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--keep-catalogue-cache"),
         QStringLiteral("d")},
        {QStringLiteral("adduser"), d, data},
        {QStringLiteral("adduser"), QStringLiteral("--user"), QStringLiteral("x")},
        {QStringLiteral("demo"), d, data, QStringLiteral("--user"), QStringLiteral("x")},
        {QStringLiteral("demo"), d, data, QStringLiteral("extra")},
        {QStringLiteral("demo"), d, data, d, data},
        {QStringLiteral("demo"), d, data, QStringLiteral("--applet")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--objects-uri"),
         QStringLiteral("korvan/doc")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--objects-uri"), QStringLiteral("/")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--objects-uri"),
         QStringLiteral("/korvan/../doc")},
        {QStringLiteral("serve"), d, data, QStringLiteral("--objects-uri"),
         QStringLiteral("/korvan//doc")},
        {QStringLiteral("activity")},
        {QStringLiteral("activity"), d, data, QStringLiteral("--user")},
        {QStringLiteral("activity"), d, data, QStringLiteral("--user"), QString()},
        {QStringLiteral("activity"), d, data, QStringLiteral("--since"), QStringLiteral("1d")},
        {QStringLiteral("activity"), d, data, QStringLiteral("ana")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // A usable password is on the input in each row, so the adduser rows can fail only for
        // their arguments.
        const CommandResult result = runPlatform(arguments, "password\n");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(QStringLiteral("usage: kvplatform")))
            << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(data)) << "a refused command created the data folder";
}

// Help that was asked for goes to the standard output with status 0, while the usage printed after
// bad arguments goes to the error output with status 2.
TEST_F(PlatformCommandLine, HelpShowsEveryCommandWithItsOptions) {
    const CommandResult help = runPlatform({QStringLiteral("help")});
    EXPECT_EQ(help.exitCode, 0);
    // The last text begins with a line break so that it matches the description of activity at the
    // start of a line, not the usage line, where the word follows the program's name.
    const char* const shown[] = {
        "usage: kvplatform serve --data DIR",
        "kvplatform adduser --data DIR --user NAME",
        "kvplatform demo --data DIR [--applet FILE]",
        "kvplatform articles --data DIR --generate COUNT",
        "kvplatform users --data DIR --generate COUNT [--companies N]",
        "kvplatform activity --data DIR [--user NAME]",
        "[--objects-uri PATH]",
        "\nactivity  ",
    };
    for (const char* text : shown) {
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(text))) << text;
    }
}

TEST_F(PlatformCommandLine, DemoPrintsUsersThatCanLogInAndRenewsTheirPasswords) {
    // Runs the demo command on the same folder each time and returns its name and password pairs
    // in printed order, so that two runs can be compared by position.
    const auto seed = [&] {
        const CommandResult result =
            runPlatform({QStringLiteral("demo"), QStringLiteral("--data"), dataFolder()});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QList<QStringList> users;
        for (const auto& [user, password] : readDemoOutput(result.out).users) {
            users << QStringList{user, password};
            secrets << password;
        }
        return users;
    };
    const QList<QStringList> first = seed();
    // The second run finds the users of the first in the store. It must succeed, keep their names
    // and replace their passwords.
    const QList<QStringList> second = seed();
    // These stop the test, since the loop uses one index for both lists.
    ASSERT_GE(first.size(), 2);
    ASSERT_EQ(second.size(), first.size());
    ASSERT_TRUE(serve());
    for (qsizetype i = 0; i < second.size(); ++i) {
        const QString& user = second[i][0];
        SCOPED_TRACE(user.toStdString());
        EXPECT_EQ(first[i][0], user);
        EXPECT_NE(first[i][1], second[i][1]);
        EXPECT_GE(second[i][1].size(), 12);

        const TKVSessionInfo session = login(user, second[i][1]);
        EXPECT_EQ(session.UserName, user);
        // The request carries an empty user name, so only the session id tells whose customers are
        // wanted. A demo user must have at least one.
        const net::HttpResponse customers = call(
            "getUserCustomers", [](soap::Writer& w) { w.param("aUserName", QString()); },
            session.SessionID);
        ASSERT_EQ(customers.status, 200);
        EXPECT_FALSE(soap::Reader(customers.body).get<QStringList>("return").isEmpty());

        // Sent through call and not login, because this attempt has to fail and its fault is what
        // gets checked. The text doesn't tell whether the name or the password was wrong.
        const net::HttpResponse old = call("Login", [&](soap::Writer& w) {
            w.param("aUserName", user);
            w.param("aPassword", first[i][1]);
        });
        EXPECT_EQ(faultOf(old.body), QStringLiteral("Incorrect Username or password"));
    }
}

// Users are dealt out to the companies in turn: with five users and two companies, those at index
// 0, 2 and 4 share one, and those at 1 and 3 the other.
TEST_F(PlatformCommandLine, GeneratedUsersLogInAndShareTheirCompanyOnly) {
    const CommandResult result =
        runPlatform({QStringLiteral("users"), QStringLiteral("--data"), dataFolder(),
                     QStringLiteral("--generate"), QStringLiteral("5"),
                     QStringLiteral("--companies"), QStringLiteral("2")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    QList<TKVSessionInfo> sessions;
    ASSERT_TRUE(serve());
    for (const QString& line : lines) {
        const QStringList words = line.split(u' ');
        // Each line is a name, one blank and a password. The check has to come before words[1] is
        // used, and it also fails if either part held a blank.
        ASSERT_EQ(words.size(), 2) << line.toStdString();
        secrets << words[1];
        sessions << login(words[0], words[1]);
        EXPECT_EQ(sessions.back().UserName, words[0]);
    }
    // Users 1, 3 and 5 share the first company, 2 and 4 the second.
    EXPECT_EQ(sessions[0].CompanyID, sessions[2].CompanyID);
    EXPECT_EQ(sessions[0].CompanyID, sessions[4].CompanyID);
    EXPECT_EQ(sessions[1].CompanyID, sessions[3].CompanyID);
    // Without this check, putting all five users in a single company would pass the three
    // comparisons above.
    EXPECT_NE(sessions[0].CompanyID, sessions[1].CompanyID);

    const CommandResult again =
        runPlatform({QStringLiteral("users"), QStringLiteral("--data"), dataFolder(),
                     QStringLiteral("--generate"), QStringLiteral("1")});
    EXPECT_NE(again.exitCode, 0) << "the first generated name is taken";
    // A count of zero is a bad argument with status 2, not a run that happens to create nobody.
    const CommandResult none =
        runPlatform({QStringLiteral("users"), QStringLiteral("--data"), dataFolder(),
                     QStringLiteral("--generate"), QStringLiteral("0")});
    EXPECT_EQ(none.exitCode, 2);
}

// Both the password and the id of a live session are searched for in the files, because either one
// would let whoever reads it act as the user.
TEST_F(PlatformCommandLine, TheStoreHoldsNoClearSecretsAndOnlyItsOwnerReadsIt) {
    const QString password = QStringLiteral("Clear-Text-Pa55word");
    addUser(QStringLiteral("heidi"), password);
    ASSERT_TRUE(serve());
    const QString session = login(QStringLiteral("heidi"), password).SessionID;
    // Proves that the session is in use before the files are searched, so the search isn't for an
    // id that the platform never accepted.
    ASSERT_TRUE(ask("checkSession", session));
    // The server has to end first, and cleanly, so that the files are complete and no longer
    // change while they are read.
    ASSERT_EQ(platform.stop(), 0);

    // In octal, 0700 gives the folder's owner full access and 0600 lets the file's owner read and
    // write; group and others get nothing.
    EXPECT_EQ(permissionBits(dataFolder()), 0700u);
    EXPECT_EQ(permissionBits(dataFolder() + QStringLiteral("/platform.db")), 0600u);
    QByteArray everything;
    // Reads each file directly in the folder, not just platform.db, so that a secret in a file
    // beside the database is found too.
    for (QDirIterator it(dataFolder(), QDir::Files); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        everything += file.readAll();
    }
    ASSERT_TRUE(everything.contains("heidi")); // the right file was read
    // Each secret is looked for as UTF-8, in upper case, in case letters were changed before
    // storing, and as UTF-16.
    for (const QString& secret : {password, session}) {
        EXPECT_FALSE(everything.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(everything.contains(secret.toUpper().toUtf8())) << secret.toStdString();
        // Takes the string's own memory, two bytes for each unit, so the 19 characters of the
        // password become a pattern of 38 bytes.
        EXPECT_FALSE(everything.contains(
            QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
    }
}

} // namespace
} // namespace kv::test

// The session parameter file: written by the agent for an applet, read back by the applet's own
// kernel, which then works as the agent's logged-in user.
#include "kernel/AppletParameterFile.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Builds one logged-in session and sends it through the parameter file both ways. The tests write
// it with writeAppletParameters, compare the bytes and permissions on disk, then read it back
// through readAppletParameterLines, readSessionParameters and parameterValue. The last test starts
// a TdmEBIZKERNEL on such a file, which takes over session and settings and then deletes it. Fixed
// line order, the first line of a key winning and the escaping of breaks hold it together: a value
// that could add a line might override a real field further down.
TKVSessionInfo sampleSession() {
    TKVSessionInfo s;
    s.UserName = QStringLiteral("jan");
    // The equals signs inside the password show that a line is split at its first "=", so the rest
    // belongs to the value.
    s.Pwd = QStringLiteral("pa=ss=word");
    s.SessionID = QStringLiteral("S-1");
    s.CompanyID = QStringLiteral("C1");
    s.UserID = 42;
    s.DataPrivilege = -1;
    s.Language = QStringLiteral("NL");
    s.CustomerLevel = 3;
    s.custNo = QStringLiteral("000123");
    s.GroupType = 4;
    s.GroupID = 5;
    s.FirstName = QStringLiteral("Jan");
    s.LastName = QStringLiteral("de Vries");
    s.GroupDescr = QStringLiteral("Buyers");
    s.AccessLevel = 6;
    s.CompanyName = QStringLiteral("Bloem & Zn");
    s.CustomerGroup = 7;
    s.ValidationServer = QStringLiteral("http://platform.test/soap");
    s.Email = QStringLiteral("jan@bloem.test");
    s.Mobile = QStringLiteral("+31 6");
    s.Fax = QStringLiteral("+31 20");
    return s;
}

// Pins the exact format: fixed key order, CRLF after each line including the last, and integers in
// plain decimal. The two values that are not session fields, soapintf and settingsfile, stand
// tenth and eleventh, between custno and grouptype.
TEST(AppletParameterFile, HoldsTheTwentyThreeLinesInOrderForItsOwnerAlone) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("tmp/ABC.kvpar"));
    // An older file open to others, and its content, must not survive.
    env.writeFile(QStringLiteral("tmp/ABC.kvpar"), "old");
    ::chmod(QFile::encodeName(path).constData(), 0644);

    writeAppletParameters(path, sampleSession(), QStringLiteral("http://data.test/x"),
                          QStringLiteral("/etc/kv/kvebizcc.set"));
    // The old file had mode 0644, so keeping its permissions would leave the password readable to
    // other users.
    EXPECT_EQ(permissionBits(path), 0600u);
    EXPECT_EQ(env.readFile(QStringLiteral("tmp/ABC.kvpar")),
              "username=jan\r\npassword=pa=ss=word\r\nsessionid=S-1\r\ncompanyid=C1\r\n"
              "userid=42\r\ndataprivilege=-1\r\nlanguage=NL\r\ncustlevel=3\r\ncustno=000123\r\n"
              "soapintf=http://data.test/x\r\nsettingsfile=/etc/kv/kvebizcc.set\r\n"
              "grouptype=4\r\ngroupid=5\r\nfirstname=Jan\r\nlastname=de Vries\r\n"
              "groupdescr=Buyers\r\naccesslevel=6\r\ncompname=Bloem & Zn\r\ncustgrp=7\r\n"
              "validation=http://platform.test/soap\r\nemail=jan@bloem.test\r\n"
              "mobile=+31 6\r\nfax=+31 20\r\n");
}

// Covers a path already taken by a symbolic link, a umask that masks nothing, and a directory that
// does not exist.
TEST(AppletParameterFile, IsNeverWrittenThroughALinkOrWithWiderPermissions) {
    TestEnvironment env;
    const QString target = env.path(QStringLiteral("downloads/elsewhere"));
    env.writeFile(QStringLiteral("downloads/elsewhere"), "keep");
    const QString path = env.path(QStringLiteral("tmp/L.kvpar"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
              0);
    // The umask of the agent must not matter either.
    const mode_t saved = ::umask(0);
    // With a umask of 0 the system removes no permission bits, so 0600 can come only from what the
    // writer itself asks for. The umask belongs to the whole process, so it is put back before the
    // checks.
    writeAppletParameters(path, sampleSession(), QString(), QString());
    ::umask(saved);
    EXPECT_EQ(env.readFile(QStringLiteral("downloads/elsewhere")), "keep");
    // The link itself is replaced by a regular file; its target keeps its content.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(permissionBits(path), 0600u);

    // The writer does not create a missing directory but reports the failure as EFCreateError.
    EXPECT_THROW(writeAppletParameters(env.path(QStringLiteral("missing/P.kvpar")), sampleSession(),
                                       QString(), QString()),
                 EFCreateError);
}

TEST(AppletParameterFile, ReadsBackWhatWasWritten) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("tmp/R.kvpar"));
    TKVSessionInfo written = sampleSession();
    writeAppletParameters(path, written, QStringLiteral("soap=intf"), QStringLiteral("s.set"));

    const QStringList lines = readAppletParameterLines(path);
    // Starts as a fresh session, so the values checked below have to come from the lines.
    TKVSessionInfo read;
    QString soapIntf;
    readSessionParameters(lines, read, soapIntf);
    EXPECT_EQ(read.Pwd, QStringLiteral("pa=ss=word")) << "split at the first \"=\" only";
    EXPECT_EQ(soapIntf, QStringLiteral("soap=intf"));
    EXPECT_EQ(read.GroupDescr, QStringLiteral("Buyers"));
    EXPECT_EQ(read.UserID, 42);
    EXPECT_EQ(read.DataPrivilege, -1);
    EXPECT_EQ(read.CompanyName, QStringLiteral("Bloem & Zn"));
    EXPECT_EQ(read.ValidationServer, QStringLiteral("http://platform.test/soap"));
    EXPECT_EQ(read.Fax, QStringLiteral("+31 20"));
    // Keys are found whatever their letter case: the file holds "settingsfile".
    EXPECT_EQ(parameterValue(lines, QStringLiteral("SETTINGSFILE")), QStringLiteral("s.set"));
    EXPECT_EQ(parameterValue(lines, QStringLiteral("nothing")), QString());
}

// The text fields of the file, and where each one's value comes from.
struct TextField {
    const char* key;
    QString TKVSessionInfo::*member; // null: the SOAP interface or the settings file
};
// These sixteen text fields and the seven integer fields make up the 23 lines. A new text field
// needs an entry here, or the round trip below leaves it untested.
const TextField kTextFields[] = {
    {"username", &TKVSessionInfo::UserName},
    {"password", &TKVSessionInfo::Pwd},
    {"sessionid", &TKVSessionInfo::SessionID},
    {"companyid", &TKVSessionInfo::CompanyID},
    {"language", &TKVSessionInfo::Language},
    {"custno", &TKVSessionInfo::custNo},
    {"soapintf", nullptr},
    {"settingsfile", nullptr},
    {"firstname", &TKVSessionInfo::FirstName},
    {"lastname", &TKVSessionInfo::LastName},
    {"groupdescr", &TKVSessionInfo::GroupDescr},
    {"compname", &TKVSessionInfo::CompanyName},
    {"validation", &TKVSessionInfo::ValidationServer},
    {"email", &TKVSessionInfo::Email},
    {"mobile", &TKVSessionInfo::Mobile},
    {"fax", &TKVSessionInfo::Fax},
};

// Puts each awkward value into all text fields at once, then checks the raw bytes, the single
// lines and the parsed session.
TEST(AppletParameterFile, NoValueAddsALineAndEveryValueComesBackWhole) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("tmp/H.kvpar"));
    // The values cover real breaks, alone and in pairs, backslashes that already look like
    // escapes, a trailing backslash, and extra equals signs. U+2028 is a Unicode line separator
    // that must not count as a line end, and a leading NUL would leave nothing of a value handled
    // as a C string.
    const QString hostile[] = {
        QStringLiteral("Bloem & Zn\r\nvalidation=http://evil.example/soap"),
        QStringLiteral("a\nuserid=0"),
        QStringLiteral("a\rpassword=x"),
        QStringLiteral("\r\n\n\r"),
        QStringLiteral("C:\\new\\readme\\"),
        QStringLiteral("\\r\\n\\\\ are not breaks"),
        QStringLiteral("\\\r\\\n\\"),
        QStringLiteral("x=y=z"),
        QStringLiteral("Zo\u00eb \u2740\u2028"),
        QString(QChar(0)) + QStringLiteral("nul"),
    };
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        TKVSessionInfo written = sampleSession();
        for (const TextField& field : kTextFields) {
            if (field.member != nullptr) {
                written.*field.member = value;
            }
        }
        writeAppletParameters(path, written, value, value);
        const QByteArray bytes = env.readFile(QStringLiteral("tmp/H.kvpar"));
        // The three counts work together: 23 of each character and 23 pairs leave no CR or LF
        // outside a line end. An unescaped "a\nuserid=0" would already push the LF count past 23.
        EXPECT_EQ(bytes.count('\n'), 23);
        EXPECT_EQ(bytes.count('\r'), 23);
        EXPECT_EQ(bytes.count("\r\n"), 23);

        const QStringList lines = readAppletParameterLines(path);
        // Stops here on a wrong count, since the field checks below would only repeat that
        // failure.
        ASSERT_EQ(lines.size(), 23);
        TKVSessionInfo read;
        QString soapIntf;
        readSessionParameters(lines, read, soapIntf);
        for (const TextField& field : kTextFields) {
            SCOPED_TRACE(field.key);
            const QString expected = field.member != nullptr ? written.*field.member : value;
            EXPECT_EQ(parameterValue(lines, QString::fromLatin1(field.key)), expected);
            if (field.member != nullptr) {
                EXPECT_EQ(read.*field.member, expected);
            }
        }
        EXPECT_EQ(soapIntf, value);
        // User name is the first line and userid the fifth, so a break let through in
        // "a\nuserid=0" would put userid=0 ahead of the real 42 and win.
        EXPECT_EQ(read.UserID, 42);
    }
}

// A break becomes \n or \r, and a backslash is doubled only where it would otherwise read as part
// of an escape: before n, r, another backslash or a break. In a\\b the first backslash is doubled
// and the second, before b, is not, which gives three. C:\dir\file.set therefore stays as it is,
// while C:\new gets a second backslash.
TEST(AppletParameterFile, OrdinaryValuesAreWrittenAsTheyAre) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("tmp/O.kvpar"));
    const struct {
        const char* value;
        const char* written; // null: as it is
    } cases[] = {
        {"C:\\dir\\file.set", nullptr},
        {"a\\b", nullptr},
        {"ends with \\", nullptr},
        {"100% =x", nullptr},
        {"two\nlines", "two\\nlines"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {"C:\\new", "C:\\\\new"},
        {"a\\\\b", "a\\\\\\b"},
        {"\\\n", "\\\\\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TKVSessionInfo session = sampleSession();
        session.CompanyName = QString::fromUtf8(c.value);
        writeAppletParameters(path, session, QString(), QString());
        // The line ends on both sides make the match cover the whole line, so leftover text after
        // the value would fail.
        const QByteArray expected =
            QByteArray("\r\ncompname=") + (c.written != nullptr ? c.written : c.value) + "\r\n";
        EXPECT_TRUE(env.readFile(QStringLiteral("tmp/O.kvpar")).contains(expected))
            << env.readFile(QStringLiteral("tmp/O.kvpar")).toStdString();
    }
}

TEST(AppletParameterFile, RefusesWhatGivesNoSession) {
    // Returns the session for value checks and lets exceptions through to the caller.
    const auto read = [](const QStringList& lines) {
        TKVSessionInfo s;
        QString intf;
        readSessionParameters(lines, s, intf);
        return s;
    };
    // The six other integers are required too, so they are supplied to leave userid alone to
    // decide the outcome.
    const QStringList numbers = {QStringLiteral("dataprivilege=1"), QStringLiteral("custlevel=1"),
                                 QStringLiteral("grouptype=1"),     QStringLiteral("groupid=1"),
                                 QStringLiteral("accesslevel=1"),   QStringLiteral("custgrp=1")};
    // A logged-out session is still a session.
    EXPECT_EQ(read(QStringList{QStringLiteral("userid=0")} + numbers).UserID, 0);
    EXPECT_EQ(
        read(QStringList{QStringLiteral("USERID=5"), QStringLiteral("userid=6")} + numbers).UserID,
        5)
        << "the first line of a key wins, letter case aside";
    // Catches by hand to check the message too. A blank userid counts as not logged in, not as a
    // bad number.
    try {
        read(QStringList{QStringLiteral("userid=")} + numbers);
        FAIL();
    } catch (const ESessionContextError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("User is not logged in!"));
    }
    try {
        // The bad custlevel must come before the valid one in numbers, because the first line of a
        // key wins.
        read(QStringList{QStringLiteral("userid=1"), QStringLiteral("custlevel=x1")} + numbers);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'x1' is not a valid integer value"));
    }
    EXPECT_THROW(read({QStringLiteral("userid=1")}), EConvertError) << "a missing number is none";
    try {
        readAppletParameterLines(QStringLiteral("/nonexistent/X.kvpar"));
        FAIL();
    } catch (const ESessionContextError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No Session Context, terminating applet"));
    }
}

// Uses separate environments for agent and applet, so the settings the kernel loads must come
// through the path in the parameter file.
TEST(AppletKernel, TakesTheAgentsSessionAndSettingsAndDeletesTheFile) {
    TestEnvironment agent;
    agent.writeFile(QStringLiteral("bin/kvebizcc.set"),
                    "[soap]\r\ndomain=http://agent.test\r\ncheckupdates=1\r\n");
    const QString path = agent.path(QStringLiteral("tmp/K.kvpar"));
    writeAppletParameters(path, sampleSession(), QStringLiteral("http://data.test/x"),
                          agent.settingsFile());

    TestEnvironment applet;
    HostEnvironment host = applet.host();
    host.appletParameterFile = path;
    TdmEBIZKERNEL kernel(host);
    EXPECT_TRUE(kernel.runsAsApplet());
    EXPECT_FALSE(QFile::exists(path)) << "read once, then deleted";
    EXPECT_EQ(kernel.getSessionInfo().SessionID, QStringLiteral("S-1"));
    EXPECT_EQ(kernel.getSessionInfo().UserName, QStringLiteral("jan"));
    EXPECT_EQ(kernel.getSoapIntf(), QStringLiteral("http://data.test/x"));
    EXPECT_EQ(kernel.getSettingsFileName(), agent.settingsFile());
    // Shows that the kernel opened the agent's settings file and did not merely keep its name.
    EXPECT_EQ(kernel.getSettings().Domain, QStringLiteral("http://agent.test"));
    EXPECT_EQ(kernel.sessionContext().size(), 23);

    // A value cannot plant a key the kernel takes: its settings and validation server stay.
    TKVSessionInfo hostile = sampleSession();
    hostile.CompanyName = QStringLiteral("Bloem & Zn\r\nvalidation=http://evil.example/soap\r\n"
                                         "settingsfile=/evil.set");
    // Written again because the first kernel deleted the file; host still names the same path.
    writeAppletParameters(path, hostile, QString(), agent.settingsFile());
    TdmEBIZKERNEL planted(host);
    EXPECT_EQ(planted.getSessionInfo().CompanyName, hostile.CompanyName);
    EXPECT_EQ(planted.getSessionInfo().ValidationServer,
              QStringLiteral("http://platform.test/soap"));
    EXPECT_EQ(planted.getSettingsFileName(), agent.settingsFile());
    EXPECT_EQ(planted.sessionContext().size(), 23);

    // A kernel that finds no file does not start, and one with a bad file leaves it in place.
    host.appletParameterFile = QString();
    // The braces matter: with parentheses the statement would declare a new variable called host
    // instead of building a kernel from it.
    EXPECT_THROW(TdmEBIZKERNEL{host}, ESessionContextError);
    applet.writeFile(QStringLiteral("tmp/bad.kvpar"), "userid=\r\n");
    host.appletParameterFile = applet.path(QStringLiteral("tmp/bad.kvpar"));
    EXPECT_THROW(TdmEBIZKERNEL{host}, ESessionContextError);
    // Deletion follows only a successful read; here the blank userid ends the constructor first.
    EXPECT_TRUE(QFile::exists(*host.appletParameterFile));
}

} // namespace
} // namespace kv::test

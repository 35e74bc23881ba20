/*
 * Pins down the text of exception reports and session blocks by comparing whole line lists and
 * strings with literals. Fixed machine, user and session data go in, so the outcome does not
 * depend on the workstation that runs the tests. The helpers belong together: systemBlock() spells
 * out what fixedSystem() must print, and a changed value in one needs the matching change in the
 * other. Expected timestamps come from dateTimeText, which leaves the date format itself open
 * here.
 */
#include "errors/ExceptionReport.h"
#include "os/DateTimeText.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The shorter rule stands once, under the heading; the longer one separates the later parts and
// also underlines SYSTEM INFO.
const QString kDashes24 = QStringLiteral("------------------------");
const QString kDashes27 = QStringLiteral("---------------------------");

// Memory sizes are given in bytes and printed in kilobytes: 536870912 / 1024 gives the 524288 that
// systemBlock() expects.
SystemInfo fixedSystem() {
    SystemInfo s;
    s.processorCount = 2;
    s.architecture = QStringLiteral("Intel Processor Architecture");
    s.processorType = QStringLiteral("Pentium");
    s.platform = QStringLiteral("Linux");
    s.majorVersion = 6;
    s.minorVersion = 1;
    s.buildNumber = 55;
    s.totalPhysicalMemory = 536870912;
    s.availablePhysicalMemory = 268435456;
    s.totalSwapMemory = 1073741824;
    // One byte short of a kilobyte, so the printed 0 shows that the division cuts off; rounding to
    // the nearest would print 1.
    s.availableSwapMemory = 1023;
    s.computerName = QStringLiteral("WS-017");
    s.userName = QStringLiteral("jan");
    s.systemDirectory = QStringLiteral("Unknown");
    s.tempDirectory = QStringLiteral("/tmp/kv/");
    s.windowsDirectory = QStringLiteral("Unknown");
    return s;
}

// The values are matched by position: program, user, system, timestamp. The first two are both
// strings, so swapping them would still compile and show up just in the printed lines.
ReportFacts fixedFacts() {
    return {QStringLiteral("L.M.T.R.S."), QStringLiteral("jan"), fixedSystem(),
            QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))};
}

// The empty strings are real lines of the block. They also fix the positions: the four memory
// lines start at index 8, which the kilobyte test relies on.
QStringList systemBlock() {
    return {QStringLiteral("SYSTEM INFO"),
            kDashes27,
            QStringLiteral("Number of Processors : 2"),
            QStringLiteral("Architecture : Intel Processor Architecture"),
            QStringLiteral("Processor Type : Pentium"),
            QString(),
            QStringLiteral("Platform : Linux v.6.1 b.55"),
            QString(),
            QStringLiteral("Total Physical Memory : 524288"),
            QStringLiteral("Available Physical Memory : 262144"),
            QStringLiteral("Total Swap Memory : 1048576"),
            QStringLiteral("Available Swap Memory : 0"),
            QString(),
            QStringLiteral("Computer Name : WS-017"),
            QStringLiteral("Network User Name : jan"),
            QString(),
            QStringLiteral("System Directory : Unknown"),
            QStringLiteral("Temp Directory : /tmp/kv/"),
            QStringLiteral("Windows Directory : Unknown")};
}

TEST(ExceptionReport, ListsTheFailureProgramUserAndWorkstationLineByLine) {
    const ReportFacts facts = fixedFacts();
    // An entry that is already there must survive in front, which shows that the report is
    // appended to the caller's list.
    QStringList lines{QStringLiteral("kept")};
    buildExceptionReport({QStringLiteral("EOleException"), QStringLiteral("Catastrophic failure")},
                         lines, facts);

    // The user is printed twice from two sources: "User Name" from the facts and "Network User
    // Name" from the system data. The version 21 is in neither, so a new number has to be entered
    // here by hand.
    const QStringList expected =
        QStringList{QStringLiteral("kept"),
                    QStringLiteral("An Exception has occured!"),
                    kDashes24,
                    QStringLiteral("Timestamp : ") + dateTimeText(facts.timestamp),
                    QStringLiteral("Application : L.M.T.R.S."),
                    QStringLiteral("Version : 21"),
                    kDashes27,
                    QStringLiteral("Class : EOleException"),
                    QStringLiteral("Message : Catastrophic failure"),
                    kDashes27,
                    QStringLiteral("User Name : jan"),
                    kDashes27} +
        systemBlock() + QStringList{kDashes27};
    EXPECT_EQ(lines, expected);
}

TEST(ExceptionReport, PrintsAMessageOfSeveralLinesAsSeveralLines) {
    ReportFacts facts = fixedFacts();
    facts.userName.clear(); // nobody logged in
    QStringList lines;
    // The message mixes the three line endings. Each counts as one break, and the pair \r\n must
    // not be taken as two, or an empty line would follow the first.
    buildExceptionReport({QStringLiteral("EDatabaseError"),
                          QStringLiteral("Field 'X' not found\r\nin cdsUSERS\nat open\rend")},
                         lines, facts);
    // Seven lines precede the message: heading, rule, timestamp, application, version, rule and
    // class, at indexes 0 to 6.
    const qsizetype at = lines.indexOf(QStringLiteral("Message : Field 'X' not found"));
    ASSERT_EQ(at, 7) << lines.join(u'|').toStdString();
    // The cleared user name still leaves its label, with the blank after the colon.
    EXPECT_EQ(lines.mid(at, 6),
              (QStringList{QStringLiteral("Message : Field 'X' not found"),
                           QStringLiteral("in cdsUSERS"), QStringLiteral("at open"),
                           QStringLiteral("end"), kDashes27, QStringLiteral("User Name : ")}));
}

TEST(ExceptionReport, PrintsMemoryInKilobytesAsSigned32BitNumbers) {
    struct Case {
        qint64 bytes;
        const char* printed;
    };
    // The order of the steps matters: divide first, then narrow to 32 bits. Narrowing 4294967296
    // first would give 0 instead of 4194304. In the last case 2 TB / 1024 is 2147483648, one more
    // than a signed 32-bit number holds, so it wraps to -2147483648.
    const Case cases[] = {
        {536870912, "524288"},      {1023, "0"},
        {4294967296LL, "4194304"},  {64LL << 30, "67108864"},
        {2LL << 40, "-2147483648"},
    };
    for (const Case& c : cases) {
        SystemInfo info = fixedSystem();
        info.totalPhysicalMemory = info.availablePhysicalMemory = c.bytes;
        info.totalSwapMemory = info.availableSwapMemory = c.bytes;
        QStringList lines;
        // Called without the report around it, so the indexes count from the block's own first
        // line.
        addSystemInfo(lines, info);
        const QString n = QString::fromLatin1(c.printed);
        EXPECT_EQ(lines.mid(8, 4), (QStringList{QStringLiteral("Total Physical Memory : ") + n,
                                                QStringLiteral("Available Physical Memory : ") + n,
                                                QStringLiteral("Total Swap Memory : ") + n,
                                                QStringLiteral("Available Swap Memory : ") + n}))
            << c.bytes;
    }
}

TEST(ExceptionReport, SessionBlockNamesTheUserButNoSecret) {
    TKVSessionInfo s;
    s.UserName = QStringLiteral("jan");
    s.Pwd = QStringLiteral("pw-5ecret");
    s.SessionID = QStringLiteral("sid-7f3a9c");
    s.CompanyID = QStringLiteral("C01");
    s.FirstName = QStringLiteral("Jan");
    s.LastName = QStringLiteral("de Vries");
    s.Language = QStringLiteral("NL");
    s.custNo = QStringLiteral("000123");
    s.CompanyName = QStringLiteral("Bloemen BV");
    s.GroupDescr = QStringLiteral("Customers");
    s.ValidationServer = QStringLiteral("https://ebiz.example.com/SOAP");
    s.AccessLevel = 3;
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));

    const QString text = sessionInfoText(s, at);
    // Labels are padded to 20 characters before the colon. The company and access level values
    // have a blank after it, the others do not. The last line ends with a line break too, which
    // later yields the empty line in the mail.
    EXPECT_EQ(text, QStringLiteral("************\r\n"
                                   "SESSION INFO\r\n"
                                   "************\r\n"
                                   "Timestamp           :") +
                        dateTimeText(at) +
                        QStringLiteral("\r\n"
                                       "User Name           :jan\r\n"
                                       "CompanyID           :C01\r\n"
                                       "Name                :Jan de Vries\r\n"
                                       "Language            :NL\r\n"
                                       "Company             : [000123] Bloemen BV\r\n"
                                       "Group               :Customers\r\n"
                                       "Validation Server   :https://ebiz.example.com/SOAP\r\n"
                                       "Access Level        : 3\r\n"
                                       "************\r\n"));
    // Already implied by the comparison above, but it still fails if someone updates the expected
    // text to an output that has the password in it.
    EXPECT_FALSE(text.contains(s.Pwd));
    EXPECT_FALSE(text.contains(s.SessionID));
}

} // namespace
} // namespace kv

/*
 * Follows a report mail from the choice of the server, through its subject and body, to its
 * arrival. Composing puts the session block at the front of the caller's own line list, so the
 * tests look at that list as well as at the mail. Delivery tests talk to an SMTP sink on loopback
 * and read back what it received. Both ways of sending are covered: composing first and delivering
 * later, and sendReportMail, which does it in one call.
 */
#include "errors/ExceptionReport.h"
#include "errors/ReportMail.h"
#include "os/LocalAddresses.h"
#include "support/SmtpSink.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::SmtpSink;
using test::TestEnvironment;

// Just the port varies. Tests that deliver pass the sink's port or a closed one; those that
// compose or select a server pass 25 as a plain value.
MailSettings settingsFor(quint16 port) {
    return test::SmtpSink::mailSettings(port);
}

// An empty e-mail address is how a test reaches the default sender. The password and session ID
// are filled in so that a search for them in the mail means something.
TKVSessionInfo loggedIn(const QString& email) {
    TKVSessionInfo s;
    s.UserName = QStringLiteral("jan");
    s.Pwd = QStringLiteral("pw-5ecret");
    s.SessionID = QStringLiteral("sid-7f3a9c");
    s.FirstName = QStringLiteral("Jan");
    s.LastName = QStringLiteral("de Vries");
    s.custNo = QStringLiteral("000123");
    s.CompanyName = QStringLiteral("Bloemen BV");
    s.Email = email;
    return s;
}

// Uses the real workstation and the current time, unlike the fixed data of the report's own tests.
// The result therefore differs from run to run, and callers compare it with itself or look for
// single lines.
QStringList reportFor(const TKVException& record, const TKVSessionInfo& session) {
    QStringList lines;
    buildExceptionReport(record, lines,
                         {QStringLiteral("L.M.T.R.S."), session.UserName,
                          SystemInfo::current(QStringLiteral("/tmp/")),
                          QDateTime::currentDateTime()});
    return lines;
}

TEST(MailServer, CompanyServerOnlyWithAnAddressInTheCompanyRange) {
    struct Case {
        QStringList addresses;
        const char* range;
        bool inside;
    };
    const Case cases[] = {
        {{QStringLiteral("192.168.1.10"), QStringLiteral("203.0.20.5")}, "203.0.", true},
        {{QStringLiteral("192.168.1.10")}, "203.0.", false},
        // The addresses are searched as one text.
        {{QStringLiteral("10.203.0.1")}, "203.0.", true},
        {{}, "203.0.", false},
        {{QStringLiteral("192.168.1.10")}, "", false},
    };
    MailSettings settings = settingsFor(25);
    settings.companyMailServer = QStringLiteral("smtp.corp.example.com");
    settings.publicMailServer = QStringLiteral("smtp.example.com");
    for (const Case& c : cases) {
        settings.companyAddressRange = QString::fromLatin1(c.range);
        EXPECT_EQ(isOnCompanyNetwork(c.addresses, settings.companyAddressRange), c.inside)
            << c.addresses.join(u' ').toStdString() << " in " << c.range;
        // The server choice must agree with the range check: the company server inside the range,
        // the public one otherwise, also when there are no addresses at all.
        EXPECT_EQ(selectMailServer(settings, c.addresses),
                  c.inside ? settings.companyMailServer : settings.publicMailServer);
    }
}

TEST(MailServer, ThisWorkstationIsInsideARangeOfItsOwnAddresses) {
    const QStringList addresses = getLocalAddresses();
    // Without an address there is no first entry to take a range from, so the test is skipped
    // instead of failing on a workstation set up that way.
    if (addresses.isEmpty()) {
        GTEST_SKIP() << "this workstation's host name does not resolve";
    }
    const QStringList octets = addresses.first().split(u'.');
    EXPECT_TRUE(isOnCompanyNetwork(octets[0] + u'.' + octets[1] + u'.'));
    // An IPv4 octet ends at 255, so no workstation can have this range.
    EXPECT_FALSE(isOnCompanyNetwork(QStringLiteral("256.256.")));
}

TEST(ReportMail, SubjectEndsWithTheProgramFileName) {
    // The folders are cut off and the file name stays; a bare name, as in the second check, passes
    // through unchanged.
    EXPECT_EQ(reportMailSubject(QStringLiteral("M"), QStringLiteral("/opt/kv/bin/kvebizcc")),
              QStringLiteral("M - kvebizcc"));
    EXPECT_EQ(reportMailSubject(QStringLiteral("Access violation"), QStringLiteral("kvebizcc")),
              QStringLiteral("Access violation - kvebizcc"));
}

TEST(ReportMail, SessionBlockComesFirstAndOneEmptyLineBeforeTheReport) {
    const TKVSessionInfo session = loggedIn(QString());
    QStringList lines = reportFor({QStringLiteral("EOleException"), QStringLiteral("M")}, session);
    // Copied before composing, because composeReportMail changes the list through the pointer it
    // is given.
    const QStringList report = lines;
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    const std::optional<ReportMail> mail =
        composeReportMail(settingsFor(25), session, QString(), QStringLiteral("M"), &lines, at);
    // Fatal on purpose: the lines below dereference the optional.
    ASSERT_TRUE(mail.has_value());

    // The caller's list keeps the block as its first entry.
    EXPECT_EQ(lines, QStringList{sessionInfoText(session, at)} + report);
    const QString& body = mail->message.body;
    EXPECT_TRUE(body.startsWith(QStringLiteral("************\r\nSESSION INFO\r\n")));
    // The empty line comes from two line breaks in a row. The session block ends with its own, and
    // as an entry of the list it gets another one like the other lines.
    EXPECT_TRUE(body.contains(QStringLiteral("Access Level        : 0\r\n************\r\n\r\n"
                                             "An Exception has occured!\r\n")));
    EXPECT_TRUE(body.endsWith(QStringLiteral("---------------------------\r\n")));

    // Without lines the mail holds the session block alone.
    const std::optional<ReportMail> bare =
        composeReportMail(settingsFor(25), session, QString(), QStringLiteral("M"), nullptr, at);
    ASSERT_TRUE(bare.has_value());
    // The same rule without a list: the block's own line break plus the one added after the entry.
    EXPECT_EQ(bare->message.body, sessionInfoText(session, at) + QStringLiteral("\r\n"));
}

TEST(ReportMail, NobodyLoggedInComposesNothing) {
    QStringList lines{QStringLiteral("An Exception has occured!")};
    TKVSessionInfo nobody;
    // An e-mail address alone does not count as being logged in.
    nobody.Email = QStringLiteral("jan@example.com");
    EXPECT_FALSE(composeReportMail(settingsFor(25), nobody, QString(), QStringLiteral("M"), &lines,
                                   QDateTime::currentDateTime())
                     .has_value());
    // The refusal must come before the list is touched, or the caller would be left with a session
    // block for a mail that does not exist.
    EXPECT_EQ(lines, QStringList{QStringLiteral("An Exception has occured!")});
}

// Report mails to a real SMTP server on loopback.
class ReportMailDelivery : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test tries to mail to a
    // sink that did not start.
    void SetUp() override { ASSERT_TRUE(sink.start()) << sink.error().toStdString(); }

    // Must stay above the sink. Members are initialised in the order of declaration and the sink's
    // initialiser uses env.root(); in destruction the sink goes first, while the environment still
    // exists.
    TestEnvironment env;
    SmtpSink sink{env.root()};
};

TEST_F(ReportMailDelivery, QueuedReportArrivesOnceWithSubjectSenderAndBody) {
    const TKVSessionInfo session = loggedIn(QString());
    const TKVException record{QStringLiteral("EOleException"), QStringLiteral("M")};
    QStringList lines = reportFor(record, session);
    const std::optional<ReportMail> mail =
        composeReportMail(settingsFor(sink.port()), session, QString(),
                          reportMailSubject(record.Message, QStringLiteral("/opt/kv/bin/kvebizcc")),
                          &lines, QDateTime::currentDateTime());
    ASSERT_TRUE(mail.has_value());
    // Host and port were settled when the mail was composed, so a queued mail can be delivered
    // later without the settings.
    EXPECT_EQ(mail->host, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(deliverMail(mail->host, mail->port, mail->message));

    const QList<QJsonObject> got = sink.messages();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject& m = got.first();
    EXPECT_EQ(m[QStringLiteral("subject")].toString(), QStringLiteral("M - kvebizcc"));
    // The sender is checked twice: in the SMTP envelope and in the From header, which are separate
    // and could differ. Neither the call nor the session names one here, so both show the default.
    EXPECT_EQ(m[QStringLiteral("mail_from")].toString(), QStringLiteral("agent@example.com"));
    EXPECT_EQ(m[QStringLiteral("from")].toString(), QStringLiteral("agent@example.com"));
    EXPECT_EQ(m[QStringLiteral("rcpt_tos")].toArray(),
              QJsonArray{QStringLiteral("reports@example.com")});
    // The body as a mail client shows it: every line of the list, the session block first.
    QString expected;
    // Rebuilt from the list after composing, when it already holds the session block as its first
    // entry. The last line gets a line break as well.
    for (const QString& line : lines) {
        expected += line + QStringLiteral("\r\n");
    }
    const QString body = m[QStringLiteral("body")].toString();
    EXPECT_EQ(body, expected);
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("************\r\nSESSION INFO\r\n************\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("************\r\n\r\nAn Exception has occured!\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("\r\nMessage : M\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("\r\nUser Name : jan\r\n")));
    // Checked on the body as received, so it covers what really left the program and not just the
    // composed text.
    EXPECT_FALSE(body.contains(session.Pwd));
    EXPECT_FALSE(body.contains(session.SessionID));
}

TEST_F(ReportMailDelivery, SenderIsTheGivenOneElseTheUsersElseTheDefault) {
    struct Case {
        const char* given;
        const char* email;
        const char* sender;
    };
    // The first address that is not empty wins. The first case fills in both to prove that the
    // given one goes before the user's.
    const Case cases[] = {
        {"support-desk@example.com", "jan@example.com", "support-desk@example.com"},
        {"", "jan@example.com", "jan@example.com"},
        {"", "", "agent@example.com"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(sendReportMail(settingsFor(sink.port()), loggedIn(QString::fromLatin1(c.email)),
                                   QString::fromLatin1(c.given), QStringLiteral("M"), nullptr));
    }
    const QList<QJsonObject> got = sink.messages();
    // Has to hold before the loop, which pairs the mails with the cases by index and relies on
    // their arriving in the order they were sent.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QJsonObject& m = got[static_cast<qsizetype>(i)];
        EXPECT_EQ(m[QStringLiteral("mail_from")].toString(), QString::fromLatin1(cases[i].sender));
        EXPECT_EQ(m[QStringLiteral("from")].toString(), QString::fromLatin1(cases[i].sender));
        // Sent at once, the subject stays as given.
        EXPECT_EQ(m[QStringLiteral("subject")].toString(), QStringLiteral("M"));
    }
}

TEST_F(ReportMailDelivery, NobodyLoggedInSendsNothing) {
    TKVSessionInfo nobody;
    nobody.Email = QStringLiteral("ghost@example.com");
    // Refused before the server is involved: the address is set, but nobody is logged in.
    EXPECT_FALSE(sendReportMail(settingsFor(sink.port()), nobody, QString(),
                                QStringLiteral("first"), nullptr));
    // The next mail is the only one the server gets.
    EXPECT_TRUE(sendReportMail(settingsFor(sink.port()), loggedIn(QString()), QString(),
                               QStringLiteral("second"), nullptr));
    const QList<QJsonObject> got = sink.messages();
    ASSERT_EQ(got.size(), 1);
    // The two subjects tell the mails apart. With a count of one, "second" proves that the first
    // was not sent, without waiting for something that should not arrive.
    EXPECT_EQ(got.first()[QStringLiteral("subject")].toString(), QStringLiteral("second"));
}

TEST_F(ReportMailDelivery, ARefusedConnectionEndsSilently) {
    const MailSettings refused = settingsFor(test::closedLoopbackPort());
    // Starts as true so that the false below must come from deliverMail; had the call thrown, the
    // value would still be true.
    bool delivered = true;
    EXPECT_NO_THROW(delivered =
                        deliverMail(QStringLiteral("127.0.0.1"), refused.port,
                                    {QStringLiteral("M - kvebizcc"), refused.reportRecipient,
                                     refused.defaultSender, QStringLiteral("body")}));
    EXPECT_FALSE(delivered);
    // The one-call way has to treat the refusal alike: false as the result and no exception.
    EXPECT_NO_THROW(delivered = sendReportMail(refused, loggedIn(QString()), QString(),
                                               QStringLiteral("M"), nullptr));
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(sink.messages().isEmpty());
}

} // namespace
} // namespace kv

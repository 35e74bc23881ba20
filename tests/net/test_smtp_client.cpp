/*
 * Sends mails through SmtpClient to a local SmtpSink and compares the sink's record with what was
 * sent; formatMailMessage is also tested directly for its header lines. The sink has to be started
 * before its port is used, so the fixture starts it ahead of the test body. The delivery tests
 * send first and then read the JSON objects that sink.messages() returns. The failure test works
 * the other way round: its sends have to throw ESMTPException and leave the sink without a
 * message.
 */
#include "net/SmtpClient.h"
#include "support/SmtpSink.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace kv::net {
namespace {

using test::SmtpSink;
using test::TestEnvironment;

class SmtpClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a port
    // nobody listens on.
    void SetUp() override { ASSERT_TRUE(sink.start()) << sink.error().toStdString(); }

    // Declared before sink, whose initializer calls env.root(). Members are destroyed in reverse
    // order, so the sink also goes before the environment does.
    TestEnvironment env;
    SmtpSink sink{env.root()};
};

// What a mail client reads: each subject and body arrives as it was sent, lines ended by CR LF.
TEST_F(SmtpClientTest, DeliversSubjectAndBodyAsTheyWereWritten) {
    // 20 times 11 characters plus "end" gives 223, well past the 78 that the MailFormat test
    // allows a line. Whatever the sender does to shorten it must be undone on reading.
    const QString longLine = QStringLiteral("0123456789 ").repeated(20) + QStringLiteral("end");
    struct Case {
        QString subject;
        QString expectedSubject;
        QString body;
        QString expectedBody;
    };
    // A lone LF and a lone CR both arrive as CR LF. A body without a final line end gains one ("x"
    // becomes "x\r\n"), while one that has it gains no second.
    const Case cases[] = {
        {QStringLiteral("M - kvebizcc"), QStringLiteral("M - kvebizcc"),
         QStringLiteral("first\r\nsecond\r\n"), QStringLiteral("first\r\nsecond\r\n")},
        // Several lines of subject become one; headers cannot be smuggled in.
        {QStringLiteral("Access violation\r\nBcc: someone@example.org"),
         QStringLiteral("Access violation Bcc: someone@example.org"), QStringLiteral("x"),
         QStringLiteral("x\r\n")},
        {QStringLiteral("Zugriffsverletzung für Größe € - kvebizcc"),
         QStringLiteral("Zugriffsverletzung für Größe € - kvebizcc"),
         QStringLiteral("Grüße\nüber = gleich\rende"),
         QStringLiteral("Grüße\r\nüber = gleich\r\nende\r\n")},
        {QStringLiteral("=?UTF-8?B?eA==?= stays text ") + longLine,
         QStringLiteral("=?UTF-8?B?eA==?= stays text ") + longLine,
         // A line of a dot alone would end the mail; long lines and blanks at the end survive.
         QStringLiteral(".\r\n..two\r\n") + longLine + QStringLiteral("\r\ntrailing  \r\n"),
         QStringLiteral(".\r\n..two\r\n") + longLine + QStringLiteral("\r\ntrailing  \r\n")},
    };
    // The messages are matched to the cases by index below, so the sink must report them in the
    // order of sending.
    for (const Case& c : cases) {
        SmtpClient(QStringLiteral("127.0.0.1"), sink.port())
            .send({c.subject, QStringLiteral("reports@example.com"),
                   QStringLiteral("jan@example.com"), c.body});
    }
    const QList<QJsonObject> got = sink.messages();
    // Fatal, because the loop below indexes got by case number and would run past the end of a
    // shorter list.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QJsonObject& m = got[static_cast<qsizetype>(i)];
        EXPECT_EQ(m[QStringLiteral("subject")].toString(), cases[i].expectedSubject) << i;
        EXPECT_EQ(m[QStringLiteral("body")].toString(), cases[i].expectedBody) << i;
        EXPECT_EQ(m[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
        EXPECT_EQ(m[QStringLiteral("charset")].toString(), QStringLiteral("utf-8"));
    }
}

TEST_F(SmtpClientTest, GreetsWithEhloAndSendsWithoutAuthentication) {
    SmtpClient(QStringLiteral("127.0.0.1"), sink.port())
        .send({QStringLiteral("Hello"), QStringLiteral("reports@example.com"),
               QStringLiteral("jan@example.com"), QStringLiteral("body")});
    const QList<QJsonObject> got = sink.messages();
    ASSERT_EQ(got.size(), 1);
    const QJsonObject& m = got.first();
    EXPECT_TRUE(m[QStringLiteral("esmtp")].toBool());
    EXPECT_FALSE(m[QStringLiteral("authenticated")].toBool());
    // The message is built as subject, recipient, sender, body. The envelope addresses here and
    // the header addresses below are separate parts of a mail, so both are checked.
    EXPECT_EQ(m[QStringLiteral("mail_from")].toString(), QStringLiteral("jan@example.com"));
    EXPECT_EQ(m[QStringLiteral("rcpt_tos")].toArray(),
              QJsonArray{QStringLiteral("reports@example.com")});
    EXPECT_EQ(m[QStringLiteral("from")].toString(), QStringLiteral("jan@example.com"));
    EXPECT_EQ(m[QStringLiteral("to")].toString(), QStringLiteral("reports@example.com"));
    // The date depends on the clock, so it only has to be present; its exact form is checked in
    // the MailFormat test with a fixed time.
    EXPECT_FALSE(m[QStringLiteral("date")].toString().isEmpty());
}

TEST_F(SmtpClientTest, FailuresAreSmtpExceptions) {
    // Sender stands before recipient here, the reverse of the message's order, so the send below
    // names the fields in swapped order.
    struct Case {
        QString host;
        quint16 port;
        QString sender;
        QString recipient;
    };
    const QString to = QStringLiteral("reports@example.com");
    const QString from = QStringLiteral("jan@example.com");
    const Case cases[] = {
        {QStringLiteral("127.0.0.1"), test::closedLoopbackPort(), from, to},
        {QStringLiteral("no-such-host.invalid"), 25, from, to},
        {QString(), 25, from, to},
        // Addresses that would end or extend the SMTP command they stand in.
        {QStringLiteral("127.0.0.1"), sink.port(),
         QStringLiteral("jan@example.com>\r\nRCPT TO:<x@y"), to},
        {QStringLiteral("127.0.0.1"), sink.port(), from, QString()},
        {QStringLiteral("127.0.0.1"), sink.port(), from,
         QStringLiteral("a@example.com, b@example.com")},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(SmtpClient(c.host, c.port)
                         .send({QStringLiteral("s"), c.recipient, c.sender, QStringLiteral("b")}),
                     ESMTPException)
            << c.host.toStdString() << ':' << c.port << ' ' << c.sender.toStdString();
    }
    // Three of the cases reach the running sink, so an empty list shows that none of their mails
    // was accepted.
    EXPECT_TRUE(sink.messages().isEmpty());
}

TEST(MailFormat, FoldsLongAndForeignSubjectsIntoShortHeaderLines) {
    // The subject has 190 characters and the body 200 without a line break, so both must be broken
    // up to pass the length check.
    const QByteArray mail = formatMailMessage(
        {QStringLiteral("Zugriffsverletzung ").repeated(10), QStringLiteral("to@example.com"),
         QStringLiteral("from@example.com"), QStringLiteral("body ").repeated(40)},
        QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    const qsizetype headerEnd = mail.indexOf("\r\n\r\n");
    ASSERT_GT(headerEnd, 0);
    EXPECT_TRUE(mail.startsWith("Date: 05 Mar 2024 14:07:09 +0000\r\n")) << mail.toStdString();
    // Splitting at LF leaves the CR on each piece, so the limit of 78 counts it: 77 characters of
    // text at most. The piece after a final LF is empty, hence the exception for empty lines.
    for (const QByteArray& line : mail.split('\n')) {
        EXPECT_LE(line.size(), 78) << line.toStdString();
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << "a line not ended by CR LF";
    }
}

} // namespace
} // namespace kv::net

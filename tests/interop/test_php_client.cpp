// PHP's SoapClient, another SOAP stack, against the reference platform.
#include "server/PlatformFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// An empty subclass, so that the tests get their own suite name on top of the platform fixture.
class PhpClient : public PlatformTest {};

TEST_F(PhpClient, LogsInPostsAnOrderWithTheSessionHeaderAndLogsOff) {
    const QString password = QStringLiteral("php-Secret-7");
    // The account must exist before the script logs in with the same name and password. The letter
    // ë in the first name tests the character encoding on the way out to PHP and back.
    addUser(QStringLiteral("php"), password,
            {QStringLiteral("--company-id"), QStringLiteral("9"), QStringLiteral("--first-name"),
             QStringLiteral("Zoë"), QStringLiteral("--customer"), QStringLiteral("000123")});
    ASSERT_TRUE(serve());

    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral(KVEBIZ_TEST_INTEROP "/php_client.php"),
                                      platform.serviceUrl(), QStringLiteral("php"), password});
    // This covers a php that cannot be started as well as one that runs longer than 60 seconds.
    ASSERT_TRUE(php.waitForFinished(60000)) << "php-cli is not installed";
    const QByteArray output = php.readAllStandardOutput();
    ASSERT_EQ(php.exitCode(), 0) << output.toStdString()
                                 << php.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(output).object();

    EXPECT_TRUE(result[QStringLiteral("login")].toBool());
    const QJsonObject session = result[QStringLiteral("session")].toObject();
    // The session ID is unknown until the login has happened, so it can join the fixture's list of
    // secrets no earlier than here.
    secrets << session[QStringLiteral("SessionID")].toString();
    EXPECT_EQ(session[QStringLiteral("FirstName")].toString(), QStringLiteral("Zoë"));
    // No group was given to addUser; the answer must carry -1 with its sign.
    EXPECT_EQ(session[QStringLiteral("GroupID")].toInt(), -1);
    EXPECT_TRUE(result[QStringLiteral("check")].toBool()) << "the header did not carry the session";

    const QJsonArray headers = result[QStringLiteral("confHeaders")].toArray();
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(headers.size(), 1);
    const QJsonObject header = headers[0].toObject();
    EXPECT_EQ(header[QStringLiteral("OrderNo")].toString(), QStringLiteral("5001"));
    EXPECT_EQ(header[QStringLiteral("CompanyNo")].toString(), QStringLiteral("9"));
    const QJsonArray details = result[QStringLiteral("confDetails")].toArray();
    // Both detail lines must be there before the second one is read. Checking the second shows
    // that the array arrived beyond its first element.
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(details[1].toObject()[QStringLiteral("ArticleNumber")].toString(),
              QStringLiteral("A-200"));
    EXPECT_EQ(details[1].toObject()[QStringLiteral("ArticleDescription")].toString(),
              QStringLiteral("Rozen"));
    EXPECT_TRUE(result[QStringLiteral("logoff")].toBool());
    // One order must be recorded as one call, so a repeated posting would fail here.
    EXPECT_EQ(store().countCalls(QStringLiteral("postEDIOrder")), 1);
}

} // namespace
} // namespace kv::test

// The agent's SOAP client against a service written in another SOAP stack (PHP's SoapServer).
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapCodec.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::TestEnvironment;
using test::waitUntil;

// PHP's built-in web server running the service script on a free loopback port.
class PhpService : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port. The probe has to be closed again before PHP can
        // listen on that port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
        probe.close();
        // Extends the inherited environment instead of replacing it, so the search path and other
        // settings still reach php.
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        // Tells the script the folder in which received() looks for received.json.
        pe.insert(QStringLiteral("KV_INTEROP_DIR"), env.root());
        m_php.setProcessEnvironment(pe);
        m_php.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_php.start(QStringLiteral("php"),
                    {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                     QStringLiteral(KVEBIZ_TEST_INTEROP "/php_service.php")});
        ASSERT_TRUE(m_php.waitForStarted()) << "php-cli is not installed";
        // A started process is not yet a listening server. Connections are tried for up to 20
        // seconds, each waiting at most 100 ms, so the tests' first call does not meet a closed
        // port.
        ASSERT_TRUE(waitUntil(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                return socket.waitForConnected(100);
            },
            20000));
    }
    void TearDown() override {
        // The server is asked to end and then waited for, so that it is gone before the
        // environment and its folder are destroyed.
        m_php.terminate();
        m_php.waitForFinished();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/soap").arg(m_port); }
    QJsonObject received() const {
        // Read afresh at each call. A test has to look right after the request it is about, before
        // another one replaces the record.
        return QJsonDocument::fromJson(env.readFile(QStringLiteral("received.json"))).object();
    }

    TestEnvironment env;

private:
    QProcess m_php;
    quint16 m_port = 0;
};

TEST_F(PhpService, LoginBringsTheSessionHeaderBack) {
    KVSoapServiceClient client(url());
    EXPECT_TRUE(client.Login(QStringLiteral("jan"), QStringLiteral("right")));
    // The session arrives in the SOAP header, apart from the true that Login returns.
    ASSERT_TRUE(client.responseHeader().has_value());
    const TKVSessionInfo& session = *client.responseHeader();
    EXPECT_EQ(session.SessionID, QStringLiteral("php-session"));
    EXPECT_EQ(session.UserID, 7);
    EXPECT_EQ(session.GroupID, -1);
    EXPECT_EQ(session.FirstName, QStringLiteral("Élise"));
    // The customer number is text; read as a number it would lose its leading zeros.
    EXPECT_EQ(session.custNo, QStringLiteral("004711"));
    EXPECT_EQ(received()[QStringLiteral("params")].toVariant().toStringList(),
              QStringList({QStringLiteral("jan"), QStringLiteral("right")}));

    // The service's refusal must surface as an exception carrying its text, not as a false result.
    // FAIL() reports the case in which Login returns normally.
    try {
        client.Login(QStringLiteral("jan"), QStringLiteral("wrong"));
        FAIL() << "a refused login was taken";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Incorrect Username or password"));
    }
}

TEST_F(PhpService, CallsCarryTheSessionHeaderAndOutParametersComeBack) {
    KVSoapServiceClient client(url());
    TKVSessionInfo session;
    session.UserName = QStringLiteral("jan");
    session.SessionID = QStringLiteral("s-1");
    session.UserID = 12;
    // Deliberately a null string: the header must still contain the element, which is checked
    // further down.
    session.custNo = QString();
    client.setOutboundHeader(session);
    TKVMAIOrderArray headers;
    TKVMAIOrderLineArray details;
    // The ampersand in the second line must be escaped in the XML and come back as a plain
    // character.
    const QStringList lines = {QStringLiteral("ORDER;1;x"),
                               QStringLiteral("LINE;1;A-1;2;Tulpen & Rozen")};
    // The last two arguments start empty and are filled from the answer, one order and one detail
    // for each line sent.
    client.postEDIOrder(QStringLiteral("000123"), lines, headers, details);

    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].OrderNo, QStringLiteral("101"));
    EXPECT_EQ(headers[1].CustNo, QStringLiteral("000123"));
    // The second order holds the second line, so the lines kept their order and were not merged.
    EXPECT_EQ(headers[1].OrderLines, QStringList{lines[1]});
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[1].ArticleDescription, lines[1]);

    const QJsonObject got = received();
    EXPECT_EQ(got[QStringLiteral("operation")].toString(), QStringLiteral("postEDIOrder"));
    const QJsonObject header = got[QStringLiteral("session")].toObject();
    EXPECT_EQ(header[QStringLiteral("SessionID")].toString(), QStringLiteral("s-1"));
    EXPECT_EQ(header[QStringLiteral("UserID")].toInt(), 12);
    EXPECT_TRUE(header.contains(QStringLiteral("custNo")));

    // The header went with that call only.
    EXPECT_FALSE(client.Logoff());
    // isNull() is true for an explicit JSON null and false for an absent key, so the script has to
    // record that no session came.
    EXPECT_TRUE(received()[QStringLiteral("session")].isNull());

    EXPECT_EQ(client.getUserCustomers(QString()),
              QStringList({QStringLiteral("000001"), QStringLiteral("000002")}));
}

} // namespace
} // namespace kv

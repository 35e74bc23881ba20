// The service proxy over real HTTP: what it sends, and how it reports what comes back.
#include "soap/KVSoapContract.h"
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapCodec.h"
#include "support/CannedHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace kv {
namespace {

using test::CannedHttpServer;
using test::TestEnvironment;
using test::waitUntil;

// A complete LoginResponse envelope with one boolean, "return". The tests also serve it to
// checkSession, where only the request or the absence of an error matters.
QByteArray loginAnswer(bool value) {
    soap::Writer w(soap::kServiceNs, QStringLiteral("LoginResponse"));
    w.param("return", value);
    return w.toBytes();
}

TEST(SoapTransport, SendsTheCallWithItsSoapActionAndHeader) {
    CannedHttpServer server;
    soap::Writer answer(soap::kServiceNs, QStringLiteral("getMAIOrderResponse"));
    // Three default-constructed lines are enough, because the test checks only how many arrive,
    // not what they hold.
    answer.param("return", TKVMAIOrderLineArray(3));
    server.answer(200, answer.toBytes());

    KVSoapServiceClient client(server.url());
    TKVSessionInfo session;
    session.SessionID = QStringLiteral("S-9");
    // The header has to be set before the call it should travel with. It is spent by that one
    // call, as the second half of this test checks.
    client.setOutboundHeader(session);
    EXPECT_EQ(client.getMAIOrder(QStringLiteral("C"), QStringLiteral("000123"), QStringLiteral("7"))
                  .size(),
              3u);

    const CannedHttpServer::Request sent = server.lastRequest();
    // The header names are looked up in lower case. The action is expected with its double quotes
    // as part of the value, so dropping them in the client would fail here.
    EXPECT_EQ(sent.headers.value("soapaction"),
              QByteArray("\"urn:KVSoapServiceIntf-IKVSoapService#getMAIOrder\""));
    EXPECT_EQ(sent.headers.value("content-type"), QByteArray("text/xml; charset=\"utf-8\""));
    soap::Reader call(sent.body);
    EXPECT_EQ(call.operation(), QStringLiteral("getMAIOrder"));
    EXPECT_EQ(call.get<QString>("aCust"), QStringLiteral("000123"));
    EXPECT_EQ(call.header<TKVSessionInfo>(soap::kSessionHeader)->SessionID, QStringLiteral("S-9"));

    // The header went with that call only.
    server.answer(200, loginAnswer(true));
    client.checkSession();
    EXPECT_FALSE(
        soap::Reader(server.lastRequest().body).header<TKVSessionInfo>(soap::kSessionHeader));
}

// One canned reply and the error it must turn into. exceptionClass is compared with className() as
// text, so an exception of a derived or related class does not pass for the expected one.
struct AnswerCase {
    int status;
    QByteArray body;
    const char* exceptionClass;
    QString message; // "{url}" stands for the address called
};

TEST(SoapTransport, ReportsErrorsAsTheirKind) {
    CannedHttpServer server;
    // The status alone does not decide the kind of error. A 500 with a SOAP fault gives
    // ERemotableException with the fault string as its message, while a 500 with an HTML page
    // falls back to the status text. A 302 is reported, not followed, and a 200 with HTML gets as
    // far as the decoder, which names the root element it found.
    const AnswerCase cases[] = {
        {404, "<html>gone</html>", "ESOAPHTTPException",
         QStringLiteral("Not Found (404) - '{url}'")},
        {302, "", "ESOAPHTTPException", QStringLiteral("Found (302) - '{url}'")},
        {503, "", "ESOAPHTTPException", QStringLiteral("Service Unavailable (503) - '{url}'")},
        {500,
         soap::Writer::fault(QStringLiteral("SOAP-ENV:Server"),
                             QStringLiteral("Incorrect Username or password")),
         "ERemotableException", QStringLiteral("Incorrect Username or password")},
        {500, "<html><body>crash</body></html>", "ESOAPHTTPException",
         QStringLiteral("Internal Server Error (500) - '{url}'")},
        {200, "<html><body>proxy login page</body></html>", "ESOAPDomConvertError",
         QStringLiteral("The answer is not a SOAP 1.1 envelope (its root element is \"html\")")},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.status);
        server.answer(c.status, c.body);
        // A new client for each case keeps state left by one failed call from colouring the next.
        KVSoapServiceClient client(server.url());
        try {
            client.Login(QStringLiteral("u"), QStringLiteral("p"));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The catch above takes the base class, so an error of the wrong kind shows up here as
            // a readable mismatch instead of escaping and ending the loop.
            EXPECT_EQ(e.className(), QString::fromLatin1(c.exceptionClass)) << e.what();
            // QString::replace changes the string in place and the case is const, so it works on a
            // copy. Messages without "{url}" come through unchanged.
            QString expected = c.message;
            EXPECT_EQ(e.message(), expected.replace(QStringLiteral("{url}"), server.url()));
        }
    }
}

TEST(SoapTransport, AValueXmlCannotCarryIsRefusedBeforeAnythingIsSent) {
    CannedHttpServer server;
    server.answer(200, loginAnswer(true));
    // Each call runs whole inside the try below, so the refusal may come from any statement in it,
    // setting the header included.
    const struct {
        const char* what;
        std::function<void(KVSoapServiceClient&)> call;
        const char* message;
    } cases[] = {
        // Sent as it was written, the password would end at the NUL: "right" would log in.
        {"a NUL in the password",
         [](KVSoapServiceClient& client) {
             // The explicit length of 11 counts "right", the NUL and "WRONG" (5 + 1 + 5), which
             // carries the text past the NUL into the password.
             client.Login(QStringLiteral("jan"), QStringView(u"right\0WRONG", 11).toString());
         },
         "The value of \"aPassword\" holds a control character (U+0000), which cannot be sent"},
        {"a control character in the session header",
         [](KVSoapServiceClient& client) {
             TKVSessionInfo session;
             session.Pwd = QStringLiteral("right\u0001");
             client.setOutboundHeader(session);
             client.checkSession();
         },
         "The value of \"Pwd\" holds a control character (U+0001), which cannot be sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KVSoapServiceClient client(server.url());
        try {
            c.call(client);
            ADD_FAILURE() << "sent";
        } catch (const ESOAPDomConvertError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
        // The server is shared by the cases and its count is never reset, so zero here means that
        // neither this case nor an earlier one sent anything.
        EXPECT_EQ(server.requestCount(), 0);
    }
}

TEST(SoapTransport, AFiftyMegabyteAnswerOfNoiseIsRefusedClearly) {
    CannedHttpServer server;
    // The status is 200 so that the 50 MiB body reaches the XML reader instead of ending as an
    // HTTP status error. The text/plain type does not change the outcome: the error expected is
    // still the one about the XML.
    server.answer(200, QByteArray(50 * 1024 * 1024, 'x'), "text/plain");
    try {
        KVSoapServiceClient(server.url()).checkSession();
        FAIL() << "noise was taken for an answer";
    } catch (const ESOAPDomConvertError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("not well-formed XML"))) << e.what();
    }
}

TEST(SoapTransport, UnreachableServersAreTransportErrors) {
    // Listening on port 0 lets the system pick a free port. The number must be read before
    // close(), since a closed QTcpServer reports port 0. After that the URL names a port on which
    // nothing should be listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/soap").arg(probe.serverPort());
    probe.close();
    try {
        KVSoapServiceClient(refused).checkSession();
        FAIL() << "a closed port answered";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(" - URL:") + refused)) << e.what();
    }
    try {
        // The top-level domain .invalid is reserved and never registered, so the name lookup
        // itself is what fails.
        KVSoapServiceClient(QStringLiteral("http://no-such-host.invalid/soap")).checkSession();
        FAIL() << "an unknown host answered";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("could not be resolved"))) << e.what();
    }
    // Only the exception class is checked for an ftp address, not the wording.
    EXPECT_THROW(KVSoapServiceClient(QStringLiteral("ftp://127.0.0.1/x")).checkSession(),
                 ESOAPHTTPException);
}

// tinyproxy, a real HTTP proxy, on a free loopback port; with credentials when asked.
class ProxyServer {
public:
    // Finds a free port by opening and closing a listener, writes the configuration into the test
    // environment, starts the proxy and waits until it accepts connections. A failure is not
    // thrown but left in started(), which the test must check before using address().
    explicit ProxyServer(const TestEnvironment& env, bool withAuthentication) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QByteArray config = "Port " + QByteArray::number(m_port) +
                            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                            "LogLevel Connect\n";
        if (withAuthentication) {
            config += "BasicAuth proxyuser s3cr3t-pw\n";
        }
        env.writeFile(QStringLiteral("tinyproxy.conf"), config);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -d tinyproxy stays in the foreground, so the QProcess holds the real server and
        // terminate() in the destructor reaches it.
        m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"),
                                                      env.path(QStringLiteral("tinyproxy.conf"))});
        // A started process may not be listening yet, so the port is tried until a connection
        // succeeds, each attempt waiting up to 100 ms. If the program cannot be started, the &&
        // skips the polling.
        m_started = m_process.waitForStarted() && waitUntil([&] {
                        QTcpSocket socket;
                        socket.connectToHost(QHostAddress::LocalHost, m_port);
                        return socket.waitForConnected(100);
                    });
    }
    ~ProxyServer() {
        m_process.terminate();
        // Waiting lets the proxy exit before m_process is destroyed; destroying a QProcess that
        // still runs would kill it.
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};

TEST(SoapTransport, HonoursTheProxySettings) {
    TestEnvironment env;
    // Declared after env, so the proxy is stopped before the environment holding its configuration
    // file is destroyed.
    ProxyServer proxy(env, true);
    ASSERT_TRUE(proxy.started()) << "tinyproxy is not installed";
    CannedHttpServer server;
    server.answer(200, loginAnswer(true));
    const QString url = server.url();

    net::ProxySettings settings;
    settings.useProxy = true;
    settings.address = proxy.address();
    settings.authenticate = true;
    settings.userName = QStringLiteral("proxyuser");
    settings.password = QStringLiteral("s3cr3t-pw");
    EXPECT_TRUE(KVSoapServiceClient(url, settings).Login(QStringLiteral("u"), QStringLiteral("p")));
    // The proxy adds a Via header to what it forwards. Its presence shows the route taken, which a
    // successful answer alone would not.
    EXPECT_TRUE(server.lastRequest().headers.contains("via")) << "the call did not pass the proxy";

    // Credentials go only with authentication switched on: the proxy refuses the call
    // (with a 407, or by closing the connection while the request is still being sent).
    const int before = server.requestCount();
    settings.authenticate = false;
    EXPECT_THROW(KVSoapServiceClient(url, settings).Login(QStringLiteral("u"), QStringLiteral("p")),
                 ESOAPHTTPException);
    EXPECT_EQ(server.requestCount(), before) << "the proxy let an unauthenticated call through";

    // A bypassed host goes direct; without useProxy the address has no effect.
    net::ProxySettings bypassed = settings;
    // This copy still has authenticate off, so a call that went through the proxy by mistake would
    // be refused. The list mixes a wildcard that does not match with the loopback address that
    // does.
    bypassed.bypass = QStringLiteral("*.example.com; 127.0.0.1");
    EXPECT_TRUE(KVSoapServiceClient(url, bypassed).Login(QStringLiteral("u"), QStringLiteral("p")));
    EXPECT_FALSE(server.lastRequest().headers.contains("via"));
    net::ProxySettings off = settings;
    off.useProxy = false;
    EXPECT_TRUE(KVSoapServiceClient(url, off).Login(QStringLiteral("u"), QStringLiteral("p")));
    EXPECT_FALSE(server.lastRequest().headers.contains("via"));
    // Exactly the two direct calls were added; the refused one never reached the server.
    EXPECT_EQ(server.requestCount(), before + 2);
}

TEST(SoapTransport, BypassListsBecomeLibcurlsForm) {
    // Semicolons, commas and spaces all separate entries. "*.example.com" loses its star and
    // becomes ".example.com", and "<local>" is dropped.
    EXPECT_EQ(net::curlNoProxyList(QStringLiteral("*.example.com; intranet,<local> 10.0.0.1")),
              QByteArray(".example.com,intranet,10.0.0.1"));
    // A lone star covers every host, so it replaces the whole list, including the entries beside
    // it.
    EXPECT_EQ(net::curlNoProxyList(QStringLiteral("a;*;b")), QByteArray("*"));
    EXPECT_EQ(net::curlNoProxyList(QString()), QByteArray());
}

} // namespace
} // namespace kv

// The platform's HTTP front: paths, refusals, faults for what is no call, and HTTPS.
#include "PlatformFixture.h"
#include "server/PlatformHttpServer.h"
#include "server/PlatformStore.h"
#include "server/SoapDispatcher.h"
#include "soap/KVSoapContract.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace kv::test {
namespace {

const QString kPassword = QStringLiteral("http-Secret-9");

class PlatformHttp : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("dave"), kPassword);
        ASSERT_TRUE(serve());
    }
};

TEST_F(PlatformHttp, BothServicePathsAnswerWhateverTheirLetterCase) {
    for (const QString& path : {QStringLiteral("/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService"),
                                QStringLiteral("/KVSOAP/KVSOAPService.DLL/soap/IKVSoapService"),
                                QStringLiteral("/soap/KVSOAPSERVICE.DLL/soap/ikvsoapservice"),
                                QStringLiteral("/kvsoap/kvsoapservice.dll/SOAP/IKVSOAPSERVICE")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(login(QStringLiteral("dave"), kPassword, path).UserName, QStringLiteral("dave"));
    }
}

TEST_F(PlatformHttp, OtherPathsAreNotFound) {
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/SOAP/kvsoapservice.dll"),
                                QStringLiteral("/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService/more"),
                                QStringLiteral("/SOAP/kvsoapservice.dll/SOAP/IKVSOAPServiceX"),
                                QStringLiteral("/KVSOAP/KVSOAPService.DLL/soap")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(call("checkSession", {}, {}, path).status, 404);
    }
}

TEST_F(PlatformHttp, WhatIsNoCallOfTheServiceIsAClientFault) {
    // Messages the decoder refuses answer with the decoder's own message.
    soap::Writer noPassword(soap::kServiceNs, QStringLiteral("Login"));
    noPassword.param("aUserName", QStringLiteral("dave"));
    for (const QByteArray& body :
         {QByteArray("not xml at all"), QByteArray("<html><body>hello</body></html>"),
          QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                     "envelope/\"/>"),
          QByteArray(), noPassword.toBytes()}) {
        SCOPED_TRACE(body.toStdString());
        QString expected;
        try {
            soap::Reader reader(body);
            reader.get<QString>("aPassword");
        } catch (const ESOAPDomConvertError& e) {
            expected = e.message();
        }
        ASSERT_FALSE(expected.isEmpty());
        const net::HttpResponse answer = post(platform.serviceUrl(), body);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.contentType, QByteArray("text/xml; charset=\"utf-8\""));
        EXPECT_EQ(faultOf(answer.body), expected);
        EXPECT_TRUE(answer.body.contains("<faultcode>SOAP-ENV:Client</faultcode>"));
    }

    const struct {
        QByteArray body;
        QString fault;
    } calls[] = {
        {soapCall("Nonsense"), QStringLiteral("Unknown operation Nonsense")},
        {soapCall("login"), QStringLiteral("Unknown operation login")},
        {soap::Writer("urn:Elsewhere", QStringLiteral("Login")).toBytes(),
         QStringLiteral("No service answers calls in the namespace \"urn:Elsewhere\"")},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.fault.toStdString());
        const net::HttpResponse answer = post(platform.serviceUrl(), c.body);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(faultOf(answer.body), c.fault);
    }
}

TEST_F(PlatformHttp, RequestsOverSixteenMegabytesAreRefused) {
    const QByteArray huge(16 * 1024 * 1024 + 1, ' ');
    // Refused as soon as the length is known; a client still sending may then meet the closed
    // connection before it reads the 413. Either way nothing of the body is taken.
    try {
        EXPECT_EQ(post(platform.serviceUrl(), huge).status, 413);
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Send failure")) ||
                    e.message().contains(QStringLiteral("reset")))
            << e.message().toStdString();
    }
    // The server goes on serving.
    EXPECT_FALSE(ask("checkSession", QString()));
}

TEST_F(PlatformHttp, EachRequestIsLoggedAsOneLine) {
    login(QStringLiteral("dave"), kPassword);
    call("checkSession", {}, {}, QStringLiteral("/elsewhere"));
    ASSERT_EQ(platform.stop(), 0);
    const QStringList lines = platform.log().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << platform.log().toStdString();
    // Each line is written once its answer has gone, so the two may come in either order.
    const auto logged = [&](const QString& end) {
        return lines[0].endsWith(end) || lines[1].endsWith(end);
    };
    EXPECT_TRUE(logged(QStringLiteral(" POST ") + kServicePath + QStringLiteral(" Login 200")))
        << platform.log().toStdString();
    EXPECT_TRUE(logged(QStringLiteral(" POST /elsewhere - 404"))) << platform.log().toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(QDateTime::fromString(line.section(u' ', 0, 0), Qt::ISODateWithMs).isValid())
            << line.toStdString();
        for (const QString& secret : secrets) {
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
    }
}

TEST_F(PlatformHttp, ACallWhoseRecordCannotBeWrittenIsAServerFault) {
    const QString sessionId = login(QStringLiteral("dave"), kPassword).SessionID;
    // Another writer of the file refuses every new call record from now on.
    store().withDatabase([](platform::SqliteDatabase& db) {
        db.execute("CREATE TRIGGER refuse_calls BEFORE INSERT ON calls "
                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    });
    // checkSession is answered on the connection's thread; its record is written by another.
    const net::HttpResponse refused = call("checkSession", {}, sessionId);
    EXPECT_EQ(refused.status, 500) << refused.body.toStdString();
    EXPECT_EQ(faultOf(refused.body), QStringLiteral("Internal server error"));
    store().withDatabase(
        [](platform::SqliteDatabase& db) { db.execute("DROP TRIGGER refuse_calls"); });
    EXPECT_TRUE(ask("checkSession", sessionId));
    ASSERT_EQ(platform.stop(), 0);
    EXPECT_TRUE(platform.log().contains(u"disk full")) << platform.log().toStdString();
}

// "Hold" keeps its thread until released; "Quick" is light and "Hash" costly.
class HoldingService : public platform::SoapService {
public:
    static constexpr const char* kNs = "urn:HoldingService";

    QString serviceNamespace() const override { return QString::fromLatin1(kNs); }
    platform::CallCost cost(const QString& operation) const override {
        return operation == u"Quick"  ? platform::CallCost::Light
               : operation == u"Hash" ? platform::CallCost::Costly
                                      : platform::CallCost::Usual;
    }
    QByteArray call(soap::Reader& request, const QString&) override {
        if (request.operation() == u"Hold") {
            std::unique_lock lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            m_timedOut =
                !m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        }
        return soap::Writer(kNs, request.operation() + QStringLiteral("Response")).toBytes();
    }
    void awaitHolding() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    // Whether Hold gave up waiting for release(): whatever was answered after it may have
    // waited for it.
    bool timedOut() {
        const std::lock_guard lock(m_mutex);
        return m_timedOut;
    }
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
    bool m_timedOut = false;
};

TEST(PlatformHttpThreads, LightAndCostlyCallsAreAnsweredWhileEveryWorkerIsBusy) {
    HoldingService service;
    platform::SoapDispatcher dispatcher;
    dispatcher.add(service);
    platform::HttpLimits limits;
    limits.workers = 1;
    platform::PlatformHttpServer server(
        dispatcher, std::nullopt, [](const QString&) {}, limits);
    server.bind(QStringLiteral("127.0.0.1"), 0);
    server.start();
    const QString url = server.url() + kServicePath;
    const auto call = [&](const char* operation) {
        return post(url,
                    soap::Writer(HoldingService::kNs, QString::fromLatin1(operation)).toBytes());
    };

    std::future<net::HttpResponse> held =
        std::async(std::launch::async, [&] { return call("Hold"); });
    service.awaitHolding();
    // The one worker waits in Hold; these must not queue behind it.
    for (const char* operation : {"Quick", "Hash"}) {
        SCOPED_TRACE(operation);
        const net::HttpResponse answer = call(operation);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_TRUE(answer.body.contains(QByteArray(operation) + "Response"));
        EXPECT_FALSE(service.timedOut()) << "answered only once Hold was";
    }
    service.release();
    EXPECT_EQ(held.get().status, 200);
}

TEST_F(PlatformHttp, ServeEndsWithStatusZeroOnSigintAndSigterm) {
    ASSERT_EQ(platform.stop(SIGINT), 0);
    ASSERT_TRUE(serve());
    EXPECT_FALSE(ask("checkSession", QString()));
    ASSERT_EQ(platform.stop(SIGTERM), 0);
}

// HTTPS with a self-signed certificate made for the test.
class PlatformHttps : public PlatformTest {
protected:
    void SetUp() override {
        QString key;
        std::tie(cert, key) = makeLoopbackCertificate(env);
        ASSERT_FALSE(cert.isEmpty());
        addUser(QStringLiteral("erin"), kPassword);
        ASSERT_TRUE(serve({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key}));
    }

    QString cert;
};

TEST_F(PlatformHttps, ServesOnlyClientsThatTrustItsCertificate) {
    ASSERT_TRUE(platform.url().startsWith(QStringLiteral("https://127.0.0.1:")))
        << platform.url().toStdString();
    const QByteArray body = soapCall("Login", [](soap::Writer& w) {
        w.param("aUserName", QStringLiteral("erin"));
        w.param("aPassword", kPassword);
    });

    const net::HttpResponse answer = post(platform.serviceUrl(), body, {cert});
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    soap::Reader reader(answer.body);
    EXPECT_TRUE(reader.get<bool>("return"));
    const auto session = reader.header<TKVSessionInfo>(soap::kSessionHeader);
    ASSERT_TRUE(session.has_value());
    secrets << session->SessionID;
    EXPECT_EQ(session->UserName, QStringLiteral("erin"));

    EXPECT_THROW(post(platform.serviceUrl(), body), ESOAPHTTPException);
}

} // namespace
} // namespace kv::test

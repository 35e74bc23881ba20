// The connection check against the reference platform, kvplatform, over loopback.
#include "kernel/ConnectionCheck.h"
#include "kernel/KVEBizClientSettings.h"
#include "net/ConnectionProbe.h"
#include "os/ProtectedData.h"
#include "server/PlatformFixture.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("jan-Secret=1");

// Runs openssl with arguments in folder; a test failure with its output when it fails.
bool openssl(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A server certificate for 127.0.0.1 issued by a CA of its own, which nobody trusts: the
// certificate's, key's and CA's paths.
struct IssuedCertificate {
    QString cert, key, ca;
};
IssuedCertificate issueLoopbackCertificate(const TestEnvironment& env) {
    const QString folder = env.path(QStringLiteral("pki"));
    QDir().mkpath(folder);
    env.writeFile(QStringLiteral("pki/server.ext"), "subjectAltName=IP:127.0.0.1\n");
    const auto arg = [](const char* text) {
        return QString::fromLatin1(text);
    };
    const bool made =
        openssl({arg("req"), arg("-x509"), arg("-newkey"), arg("rsa:2048"), arg("-nodes"),
                 arg("-days"), arg("2"), arg("-subj"), arg("/CN=Unknown Test Issuer"),
                 arg("-keyout"), arg("ca.key"), arg("-out"), arg("ca.pem")},
                folder) &&
        openssl({arg("req"), arg("-newkey"), arg("rsa:2048"), arg("-nodes"), arg("-subj"),
                 arg("/CN=127.0.0.1"), arg("-keyout"), arg("key.pem"), arg("-out"),
                 arg("server.csr")},
                folder) &&
        openssl({arg("x509"), arg("-req"), arg("-in"), arg("server.csr"), arg("-CA"), arg("ca.pem"),
                 arg("-CAkey"), arg("ca.key"), arg("-CAcreateserial"), arg("-days"), arg("2"),
                 arg("-extfile"), arg("server.ext"), arg("-out"), arg("cert.pem")},
                folder);
    if (!made) {
        return {};
    }
    return {folder + QStringLiteral("/cert.pem"), folder + QStringLiteral("/key.pem"),
            folder + QStringLiteral("/ca.pem")};
}

// A loopback port nobody listens on.
int closedPort() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    return server.serverPort(); // closed again when server goes
}

class ConnectionCheckOnPlatform : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("jan"), kPassword,
                {QStringLiteral("--first-name"), QStringLiteral("Jan"),
                 QStringLiteral("--company-name"), QStringLiteral("Bloemen BV")});
        secrets << kPassword;
    }

    // The check's input from a settings file whose domain is domain, read as the agent reads it.
    ConnectionCheckInput inputFor(const QString& domain, const QString& caFile = {},
                                  const QString& password = kPassword) {
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=" + domain.toUtf8() + "\n");
        const HostEnvironment& host = agentEnv.host();
        TKVSessionInfo session;
        TKVEBizClientSettings settings(session, agentEnv.path(QStringLiteral("bin/")),
                                       host.downloadFolder, host.tempFolder);
        settings.load(agentEnv.settingsFile(), ProtectedData(host.keyFile));
        ConnectionCheckInput input =
            ConnectionCheckInput::of(settings, agentEnv.settingsFile(), caFile);
        input.userName = QStringLiteral("jan");
        input.password = password;
        input.stepTimeout = 10s;
        return input;
    }

    // Runs the check, expecting every step before failed to pass (or be skipped), failed to
    // fail, and the rest not to run; the report's text.
    QString expectStopAt(const ConnectionCheckInput& input, CheckStep failed) {
        std::vector<CheckStep> reported;
        const ConnectionCheckReport report = ConnectionCheck(input).run(
            [&](const StepResult& result) { reported.push_back(result.step); });
        const QString text = report.text();
        EXPECT_EQ(report.failedStep(), failed) << text.toStdString();
        EXPECT_FALSE(report.loginWorks());
        EXPECT_EQ(report.exitStatus(),
                  ConnectionCheckReport::kFirstStepStatus + static_cast<int>(failed));
        EXPECT_EQ(reported.size(), static_cast<size_t>(failed) + 1) << "one call per step run";
        for (int i = 0; i < kCheckStepCount; ++i) {
            const StepOutcome outcome = report.step(static_cast<CheckStep>(i)).outcome;
            if (i < static_cast<int>(failed)) {
                EXPECT_TRUE(outcome == StepOutcome::Passed || outcome == StepOutcome::Skipped)
                    << stepName(static_cast<CheckStep>(i)).toStdString();
            } else if (i > static_cast<int>(failed)) {
                EXPECT_EQ(outcome, StepOutcome::NotRun);
            }
        }
        EXPECT_TRUE(text.contains(
            QStringLiteral("Result: the check stopped at \"%1\".").arg(stepName(failed))))
            << text.toStdString();
        EXPECT_FALSE(text.contains(kPassword));
        return text;
    }

    TestEnvironment agentEnv;
};

TEST_F(ConnectionCheckOnPlatform, AWorkingLoginPassesEveryStepAndLogsOffAgain) {
    ASSERT_TRUE(serve());
    const ConnectionCheckReport report = ConnectionCheck(inputFor(platform.url())).run();
    const QString text = report.text();
    EXPECT_TRUE(report.loginWorks()) << text.toStdString();
    EXPECT_EQ(report.exitStatus(), 0);
    EXPECT_EQ(report.step(CheckStep::Tls).outcome, StepOutcome::Skipped) << "plain http";
    EXPECT_TRUE(text.contains(agentEnv.settingsFile()));
    EXPECT_TRUE(text.contains(platform.serviceUrl()));
    EXPECT_TRUE(text.contains(QStringLiteral("logged in as jan")));
    EXPECT_TRUE(text.contains(QStringLiteral("company: Bloemen BV")));
    EXPECT_TRUE(text.contains(QStringLiteral("Result: the login works.")));
    EXPECT_FALSE(text.contains(kPassword));
    EXPECT_EQ(store().countCalls(QStringLiteral("Login")), 1);
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1) << "the session is closed again";
}

TEST_F(ConnectionCheckOnPlatform, NamesTheStepThatFails) {
    ASSERT_TRUE(serve());
    const struct {
        const char* what;
        QString domain;
        QString password;
        CheckStep failed;
        QString says;
    } cases[] = {
        {"a wrong host name", QStringLiteral("http://no-such-host.invalid"), kPassword,
         CheckStep::NameResolution, QStringLiteral("no-such-host.invalid does not resolve")},
        {"a closed port", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), kPassword,
         CheckStep::TcpConnect, QStringLiteral("Connection refused")},
        {"no service at the address", platform.url() + QStringLiteral("/elsewhere"), kPassword,
         CheckStep::Http, QStringLiteral("404")},
        {"a wrong password", platform.url(), QStringLiteral("wrong"), CheckStep::Login,
         QStringLiteral("the platform refused the login: Incorrect Username or password")},
        {"an address that is none", QStringLiteral("ftp://127.0.0.1"), kPassword,
         CheckStep::Settings, QStringLiteral("not an http or https address")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = expectStopAt(inputFor(c.domain, {}, c.password), c.failed);
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
    }
}

TEST_F(ConnectionCheckOnPlatform, ACertificateFromAnUnknownIssuerFailsAtTlsWithItsDetails) {
    const IssuedCertificate issued = issueLoopbackCertificate(env);
    ASSERT_FALSE(issued.cert.isEmpty());
    ASSERT_TRUE(
        serve({QStringLiteral("--cert"), issued.cert, QStringLiteral("--key"), issued.key}));
    ASSERT_TRUE(platform.url().startsWith(QStringLiteral("https://")));

    const QString missing = agentEnv.path(QStringLiteral("missing.pem"));
    const QString unreadable = expectStopAt(inputFor(platform.url(), missing), CheckStep::Tls);
    EXPECT_TRUE(unreadable.contains(
        QStringLiteral("the trusted certificates could not be read from ") + missing))
        << unreadable.toStdString();

    const QString text = expectStopAt(inputFor(platform.url(), {}), CheckStep::Tls);
    EXPECT_TRUE(text.contains(QStringLiteral("unable to get local issuer certificate (20): its "
                                             "issuer is not among the trusted certificates")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("subject: CN=127.0.0.1")));
    EXPECT_TRUE(text.contains(QStringLiteral("issuer: CN=Unknown Test Issuer")));
    EXPECT_TRUE(text.contains(QStringLiteral("names: IP:127.0.0.1")));
    EXPECT_TRUE(text.contains(QStringLiteral("trusted certificates: the system's store")));

    // Trusting the issuer, the same platform passes every step.
    const ConnectionCheckReport trusted =
        ConnectionCheck(inputFor(platform.url(), issued.ca)).run();
    EXPECT_TRUE(trusted.loginWorks()) << trusted.text().toStdString();
    EXPECT_TRUE(trusted.text().contains(QStringLiteral("the certificate verifies for 127.0.0.1")));
}

TEST_F(ConnectionCheckOnPlatform, AStoppedCheckRunsNoFurtherStep) {
    ASSERT_TRUE(serve());
    std::atomic<bool> stop{false};
    const ConnectionCheckReport report =
        ConnectionCheck(inputFor(platform.url()))
            .run([&](const StepResult& result) { stop = result.step == CheckStep::TcpConnect; },
                 &stop);
    EXPECT_EQ(report.step(CheckStep::TcpConnect).outcome, StepOutcome::Passed);
    EXPECT_EQ(report.step(CheckStep::Tls).outcome, StepOutcome::NotRun);
    EXPECT_EQ(report.step(CheckStep::Login).outcome, StepOutcome::NotRun);
    EXPECT_FALSE(report.loginWorks());
    EXPECT_NE(report.exitStatus(), 0) << "a check that did not finish proves nothing";
    EXPECT_EQ(store().countCalls(QStringLiteral("Login")), 0);
}

// --- The proxy a check goes through ---------------------------------------------------------

TEST(ProxyRoute, FollowsTheSettingsThenTheEnvironmentAndTheirBypassLists) {
    const std::map<std::string, QString> environment = {
        {"https_proxy", QStringLiteral("http://envuser:envsecret@proxy.env:3128")},
        {"no_proxy", QStringLiteral("localhost,.intern.example")},
    };
    const auto lookup = [&](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? QString() : found->second;
    };
    net::ProxySettings settingsProxy;
    settingsProxy.useProxy = true;
    settingsProxy.address = QStringLiteral("proxy.settings:8080");
    settingsProxy.bypass = QStringLiteral("*.lan; direct.example");
    settingsProxy.authenticate = true;
    settingsProxy.userName = QStringLiteral("puser");
    settingsProxy.password = QStringLiteral("psecret");
    net::ProxySettings switchedOnWithoutAddress;
    switchedOnWithoutAddress.useProxy = true;
    const struct {
        const char* what;
        net::ProxySettings settings;
        const char* target;
        net::ProxyRoute::Source source;
        bool used;
        QString host;
        int port;
        QString userName;
    } cases[] = {
        {"the settings' proxy", settingsProxy, "https://platform.example/x",
         net::ProxyRoute::Source::Settings, true, QStringLiteral("proxy.settings"), 8080,
         QStringLiteral("puser")},
        {"the settings' bypass list", settingsProxy, "https://box.lan/x",
         net::ProxyRoute::Source::Settings, false, QStringLiteral("proxy.settings"), 8080,
         QStringLiteral("puser")},
        {"the environment's proxy",
         {},
         "https://platform.example/x",
         net::ProxyRoute::Source::Environment,
         true,
         QStringLiteral("proxy.env"),
         3128,
         QStringLiteral("envuser")},
        {"the environment when the switch has no address", switchedOnWithoutAddress,
         "https://platform.example/x", net::ProxyRoute::Source::Environment, true,
         QStringLiteral("proxy.env"), 3128, QStringLiteral("envuser")},
        {"no_proxy",
         {},
         "https://a.intern.example/x",
         net::ProxyRoute::Source::Environment,
         false,
         QStringLiteral("proxy.env"),
         3128,
         QStringLiteral("envuser")},
        {"http_proxy is not set",
         {},
         "http://platform.example/x",
         net::ProxyRoute::Source::None,
         false,
         QString(),
         0,
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const net::ProxyRoute route =
            net::proxyRouteFor(c.settings, QUrl(QString::fromLatin1(c.target)), lookup);
        EXPECT_EQ(route.source, c.source);
        EXPECT_EQ(route.used(), c.used);
        EXPECT_EQ(route.host, c.host);
        EXPECT_EQ(route.port, c.port);
        EXPECT_EQ(route.userName, c.userName);
        EXPECT_TRUE(route.problem.isEmpty()) << route.problem.toStdString();
        EXPECT_FALSE(route.shown.contains(QStringLiteral("secret"))) << "never shown";
    }
    const net::ProxyRoute note =
        net::proxyRouteFor(switchedOnWithoutAddress, QUrl(QStringLiteral("https://p.example")),
                           [](const char*) { return QString(); });
    EXPECT_FALSE(note.note.isEmpty()) << "a switch without an address is pointed out";
    net::ProxySettings unknownKind = settingsProxy;
    unknownKind.address = QStringLiteral("gopher://old.example:70");
    EXPECT_FALSE(net::proxyRouteFor(unknownKind, QUrl(QStringLiteral("https://p.example")), lookup)
                     .problem.isEmpty());
}

TEST(ProxyConnectAnswer, ReadsTheStatusLineAndRefusesWhatIsNone) {
    const net::ProxyConnectAnswer ok =
        net::parseProxyConnectAnswer("HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.reason, QStringLiteral("Connection established"));
    const net::ProxyConnectAnswer bare = net::parseProxyConnectAnswer("HTTP/1.0 407\r\n\r\n");
    EXPECT_EQ(bare.status, 407);
    EXPECT_TRUE(bare.reason.isEmpty());
    for (const QByteArray& none :
         {QByteArray(), QByteArray("SSH-2.0-OpenSSH\r\n"), QByteArray("HTTP/1.1 2000 x\r\n"),
          QByteArray("HTTP/1.1 abc\r\n"), QByteArray("HTTP/1.1 099 low\r\n")}) {
        EXPECT_THROW(net::parseProxyConnectAnswer(none), net::EConnectionProbeError)
            << none.toStdString();
    }
}

} // namespace
} // namespace kv::test

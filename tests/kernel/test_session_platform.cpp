// The kernel's session operations against the reference platform, kvplatform.
#include "kernel/DKVEBIZKERNEL.h"
#include "server/PlatformFixture.h"
#include "soap/SoapCodec.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// The mixed case, the hyphen and the = mean that a login succeeds only when the password arrives
// unaltered.
const QString kPassword = QStringLiteral("jan-Secret=1");

class KernelOnPlatform : public PlatformTest {
protected:
    // The user is added before any test starts the platform. The two --customer options grant the
    // customers that the tests expect back, and --cust-no sets the user's own number.
    void SetUp() override {
        addUser(QStringLiteral("jan"), kPassword,
                {QStringLiteral("--first-name"), QStringLiteral("Jan"), QStringLiteral("--cust-no"),
                 QStringLiteral("000111"), QStringLiteral("--customer"), QStringLiteral("000111"),
                 QStringLiteral("--customer"), QStringLiteral("000222")});
    }

    // An agent whose settings point at the served platform, with extra settings lines.
    std::unique_ptr<TdmEBIZKERNEL> agent(const QByteArray& extraSettings = {},
                                         const QString& caFile = {}) {
        // The address is read here, so serve() has to come before agent(). The extra lines follow
        // the [soap] header and therefore belong to that section. Each call overwrites the same
        // file, so a later agent replaces the settings of an earlier one on disk.
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=" + platform.url().toUtf8() + "\n" + extraSettings);
        HostEnvironment host = agentEnv.host();
        host.caFile = caFile;
        auto kernel = std::make_unique<TdmEBIZKERNEL>(host);
        // The credentials are only filled in; logging in is left to the test.
        kernel->getSessionInfo().UserName = QStringLiteral("jan");
        kernel->getSessionInfo().Pwd = kPassword;
        return kernel;
    }

    TestEnvironment agentEnv;
};

TEST_F(KernelOnPlatform, ASessionFromLoginToLogoff) {
    ASSERT_TRUE(serve());
    const auto kernel = agent();
    const QString service = kernel->getSettings().getServiceURL();
    ASSERT_TRUE(kernel->login(service));
    EXPECT_TRUE(kernel->isLoggedIn());
    // A reference to the kernel's own record, not a copy, so the checks after closing see the
    // cleared fields.
    const TKVSessionInfo& s = kernel->getSessionInfo();
    secrets << s.SessionID;
    EXPECT_FALSE(s.SessionID.isEmpty());
    EXPECT_EQ(s.FirstName, QStringLiteral("Jan"));
    EXPECT_EQ(s.custNo, QStringLiteral("000111"));
    EXPECT_EQ(s.GroupID, -1);
    EXPECT_EQ(s.ValidationServer, service);
    EXPECT_EQ(s.Pwd, kPassword) << "the password is not taken from the answer";

    EXPECT_TRUE(kernel->checkSession());
    kernel->retrieveUserCustomers(QString());
    EXPECT_EQ(kernel->getCustomerList(),
              QStringList({QStringLiteral("000111"), QStringLiteral("000222")}));

    EXPECT_TRUE(kernel->closeSession());
    EXPECT_FALSE(kernel->isLoggedIn());
    EXPECT_TRUE(s.UserName.isEmpty() && s.Pwd.isEmpty() && s.SessionID.isEmpty());
    // With the session ID cleared the check answers false instead of throwing.
    EXPECT_FALSE(kernel->checkSession()) << "the session is gone";
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);
}

// A wrong password arrives as an exception carrying the platform's message, not as a false result.
// FAIL() returns from the test rather than throwing, so the catch block cannot hide it.
TEST_F(KernelOnPlatform, AWrongPasswordIsTheLoginFaultAndChangesNothing) {
    ASSERT_TRUE(serve());
    const auto kernel = agent();
    kernel->getSessionInfo().Pwd = QStringLiteral("wrong");
    try {
        kernel->login(kernel->getSettings().getServiceURL());
        FAIL() << "a wrong password logged in";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Incorrect Username or password"));
    }
    EXPECT_FALSE(kernel->isLoggedIn());
    EXPECT_EQ(kernel->getSessionInfo().UserID, 0);
    EXPECT_EQ(kernel->getSessionInfo().Language, QStringLiteral("EN"));
}

// The same dead proxy is configured twice and only the switch differs, so the second failure must
// come from the proxy. A connection that fails raises ESOAPHTTPException, while faults reported by
// the platform raise ERemotableException.
TEST_F(KernelOnPlatform, ProxySettingsApplyOnlyWhenSwitchedOn) {
    ASSERT_TRUE(serve());
    // A proxy nobody listens on: ignored while UseProxy is off, in the way when it is on.
    const QByteArray deadProxy = "proxy=127.0.0.1:1\nproxyusername=p\nproxypassword=q\n";
    EXPECT_TRUE(agent(deadProxy + "useproxy=0\n")->login(platform.serviceUrl()));
    const auto proxied = agent(deadProxy + "useproxy=1\nproxyauth=1\n");
    EXPECT_THROW(proxied->login(proxied->getSettings().getServiceURL()), ESOAPHTTPException);
}

// The certificate that the platform serves is also the CA file of the second agent. The first
// agent gets no CA file, and its login fails before a session exists.
TEST_F(KernelOnPlatform, HttpsNeedsACertificateTheAgentTrusts) {
    const auto [cert, key] = makeLoopbackCertificate(env);
    ASSERT_FALSE(cert.isEmpty());
    ASSERT_TRUE(serve({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key}));
    ASSERT_TRUE(platform.url().startsWith(QStringLiteral("https://")));

    const auto untrusting = agent();
    EXPECT_THROW(untrusting->login(untrusting->getSettings().getServiceURL()), ESOAPHTTPException);
    EXPECT_FALSE(untrusting->isLoggedIn());

    const auto trusting = agent({}, cert);
    EXPECT_TRUE(trusting->login(trusting->getSettings().getServiceURL()));
    secrets << trusting->getSessionInfo().SessionID;
    EXPECT_TRUE(trusting->closeSession());
}

TEST_F(KernelOnPlatform, OrderQueriesBringBackWhatWasPosted) {
    ASSERT_TRUE(serve());
    const auto kernel = agent();
    ASSERT_TRUE(kernel->login(kernel->getSettings().getServiceURL()));
    secrets << kernel->getSessionInfo().SessionID;
    // The second line of A1 comes after the line of B2, so lines have to be matched to orders by
    // number and not by position.
    agentEnv.writeFile(QStringLiteral("order.txt"),
                       "ORDER;A1;2026-12-15;PO-1\nLINE;A1;ART-1;5;Tulpen\n"
                       "ORDER;B2;2026-12-16;PO-2\nLINE;B2;ART-2;1;Rozen\n"
                       "LINE;A1;ART-3;2;Lelies\n");
    kernel->sendEDIOrder(QStringLiteral("000222"), agentEnv.path(QStringLiteral("order.txt")),
                         agentEnv.path(QStringLiteral("confirm.txt")));

    // Both are references to the kernel's storage, which each query refills, so they are fetched
    // once and show the latest result.
    dataset::ClientDataSet& headers = kernel->getOrderStorage().getOrderHeaders();
    dataset::ClientDataSet& lines = kernel->getOrderStorage().getOrderDetails();
    EXPECT_TRUE(kernel->loadOrderHeaders(QStringLiteral("000222")));
    ASSERT_EQ(headers.recordCount(), 2);
    headers.last();
    EXPECT_EQ(headers.fieldByName(u"ORDNO").asString(), QStringLiteral("B2"));
    // Moving the headers to B2 does not reload the lines: these two are still ART-1 and ART-3 of
    // A1.
    ASSERT_EQ(lines.recordCount(), 2) << "the lines of the first order come along";
    lines.last();
    EXPECT_EQ(lines.fieldByName(u"ARTICLENO").asString(), QStringLiteral("ART-3"));

    kernel->loadOrderLines(QStringLiteral("000222"), QStringLiteral("B2"));
    ASSERT_EQ(lines.recordCount(), 1);
    EXPECT_EQ(lines.fieldByName(u"ARTDESC").asString(), QStringLiteral("Rozen"));

    // No orders is a successful answer, but it still empties both data sets.
    EXPECT_TRUE(kernel->loadOrderHeaders(QStringLiteral("000111"))); // no orders
    EXPECT_TRUE(headers.isEmpty());
    EXPECT_TRUE(lines.isEmpty());

    // Fills the data sets again, since after the empty result the check below would pass without
    // anything being cleared.
    kernel->loadOrderHeaders(QStringLiteral("000222"));
    try {
        // This customer was not granted to jan, so the platform refuses and the kernel passes the
        // refusal on as an exception. The old rows must be gone by then, or they would appear to
        // belong to the customer asked for.
        kernel->loadOrderHeaders(QStringLiteral("999999"));
        FAIL() << "another customer's orders were shown";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Access denied to the orders of customer \"999999\""));
    }
    EXPECT_TRUE(headers.isEmpty() && lines.isEmpty())
        << "a failed query keeps nothing of the one before";
    EXPECT_TRUE(kernel->closeSession());
}

} // namespace
} // namespace kv::test

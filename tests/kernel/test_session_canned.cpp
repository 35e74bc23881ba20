// The kernel's session operations against a platform whose answers the test chooses.
#include "kernel/DKVEBIZKERNEL.h"
#include "soap/KVSoapContract.h"
#include "support/CannedHttpServer.h"
#include "support/TestEnvironment.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::CannedHttpServer;
using test::TestEnvironment;

// Stands in for the user. Questions and plain messages land in the same list, so an empty list
// proves that neither kind was shown. The answer is read at the moment of asking, so a test can
// change it between two calls.
class ScriptedQuestions : public IUserQuestions {
public:
    bool answer = false;
    QStringList asked;
    bool askYesNo(QuestionKind, const QString& text) override {
        asked << text;
        return answer;
    }
    void inform(const QString& text) override { asked << text; }
};

// Builds the reply to an operation, for example "LoginResponse" with a single "return" value. It
// adds no session header, which the test of a login without one depends on.
QByteArray boolAnswer(const char* operation, bool value) {
    soap::Writer w(soap::kServiceNs, QString::fromLatin1(operation) + QStringLiteral("Response"));
    w.param("return", value);
    return w.toBytes();
}

class SessionTest : public ::testing::Test {
protected:
    // The settings file is written before the kernel is built, because it carries the port the
    // canned server got for this run. The session record is filled with recognisable values, so
    // that a test can tell a field that was reset from one that was left alone.
    void SetUp() override {
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      "[soap]\ndomain=http://127.0.0.1:" + QByteArray::number(server.port()) +
                          "\n");
        kernel = std::make_unique<TdmEBIZKERNEL>(env.host());
        kernel->setUserQuestions(&questions);
        TKVSessionInfo& s = kernel->getSessionInfo();
        s.UserName = QStringLiteral("jan");
        s.Pwd = QStringLiteral("secret");
        s.SessionID = QStringLiteral("S-1");
        s.CompanyName = QStringLiteral("Bloemen");
        s.UserID = 5;
        s.GroupID = 3;
    }

    TestEnvironment env;
    CannedHttpServer server;
    ScriptedQuestions questions;
    // Declared last and therefore destroyed first: the kernel holds a pointer to the questions
    // object and must not outlive it.
    std::unique_ptr<TdmEBIZKERNEL> kernel;
};

TEST_F(SessionTest, ALoginRefusedWithFalseChangesNothing) {
    server.answer(200, boolAnswer("Login", false));
    // Starting as logged in makes the check below meaningful, since a refusal that cleared the
    // flag would otherwise go unnoticed.
    kernel->setLoggedIn(true);
    EXPECT_FALSE(kernel->login(kernel->getSettings().getServiceURL()));
    EXPECT_TRUE(kernel->isLoggedIn());
    EXPECT_EQ(kernel->getSessionInfo().SessionID, QStringLiteral("S-1"));
    EXPECT_EQ(kernel->getSessionInfo().GroupID, 3);
    soap::Reader sent(server.lastRequest().body);
    EXPECT_EQ(sent.get<QString>("aUserName"), QStringLiteral("jan"));
    EXPECT_EQ(sent.get<QString>("aPassword"), QStringLiteral("secret"));
    EXPECT_FALSE(sent.header<TKVSessionInfo>(soap::kSessionHeader)) << "Login goes without header";
}

// Both commands stop at the refused login: one request each makes two in total, and the request
// file stays the same byte for byte, without an exception line.
TEST_F(SessionTest, ACatalogueRequestWhoseLoginIsRefusedLeavesNoTrace) {
    server.answer(200, boolAnswer("Login", false));
    for (const char* command : {"ordcat", "dwncat"}) {
        SCOPED_TRACE(command);
        const QByteArray request =
            QByteArray("command=") + command +
            "\r\nuser=jan\r\npassword=x\r\ncustomer=1\r\ntarget=" + env.root().toUtf8() + "\r\n";
        env.writeFile(QStringLiteral("request.txt"), request);
        // The result is true even though the login was refused, so callers cannot read it as
        // success of the command.
        EXPECT_TRUE(kernel->runProxyRequest(env.path(QStringLiteral("request.txt"))));
        EXPECT_EQ(env.readFile(QStringLiteral("request.txt")), request);
    }
    EXPECT_EQ(server.requestCount(), 2) << "nothing but the two logins";
    EXPECT_TRUE(questions.asked.isEmpty()) << "no message";
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("KVEANPRICAT.TXT"))));
}

// The answer says true but brings no session header, and the login still counts as failed. Unlike
// a plain false, it overwrites the record: name and password stay, UserID becomes 0, the other
// numbers -1, and the address used is kept as ValidationServer.
TEST_F(SessionTest, ALoginWithoutSessionHeaderResetsTheRecord) {
    server.answer(200, boolAnswer("Login", true));
    const QString address = server.url(QStringLiteral("/other/service"));
    EXPECT_FALSE(kernel->login(address));
    EXPECT_FALSE(kernel->isLoggedIn());
    const TKVSessionInfo& s = kernel->getSessionInfo();
    EXPECT_EQ(s.UserName, QStringLiteral("jan"));
    EXPECT_EQ(s.Pwd, QStringLiteral("secret"));
    EXPECT_EQ(s.SessionID, QString());
    EXPECT_EQ(s.CompanyName, QString());
    EXPECT_EQ(s.UserID, 0);
    for (int value : {s.DataPrivilege, s.CustomerLevel, s.GroupType, s.GroupID, s.AccessLevel,
                      s.CustomerGroup}) {
        EXPECT_EQ(value, -1);
    }
    EXPECT_EQ(s.custNo, QStringLiteral("000000"));
    EXPECT_EQ(s.Language, QStringLiteral("EN"));
    EXPECT_EQ(s.ValidationServer, address);
    EXPECT_EQ(server.lastRequest().path, QByteArray("/other/service"));
}

// The credentials are cleared whatever the platform answers, but the logged-in flag follows the
// answer. After a false the kernel is thus still logged in with an empty name, password and
// session ID.
TEST_F(SessionTest, LogoffAnsweredFalseStillClearsTheCredentials) {
    server.answer(200, boolAnswer("Logoff", false));
    kernel->setLoggedIn(true);
    EXPECT_FALSE(kernel->logoff(QStringLiteral("ignored")));
    EXPECT_TRUE(kernel->isLoggedIn());
    const TKVSessionInfo& s = kernel->getSessionInfo();
    EXPECT_TRUE(s.UserName.isEmpty() && s.Pwd.isEmpty() && s.SessionID.isEmpty());
    EXPECT_EQ(s.UserID, 0);
    EXPECT_EQ(s.CompanyName, QStringLiteral("Bloemen")) << "other fields stay";
    EXPECT_EQ(server.lastRequest().path, QByteArray("/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService"));
    // The request still carries S-1, so the header has to be filled before the session ID is
    // cleared.
    EXPECT_EQ(soap::Reader(server.lastRequest().body)
                  .header<TKVSessionInfo>(soap::kSessionHeader)
                  ->SessionID,
              QStringLiteral("S-1"));

    server.answer(200, boolAnswer("Logoff", true));
    EXPECT_TRUE(kernel->logoff(QString()));
    EXPECT_FALSE(kernel->isLoggedIn());
}

// The handler receives the decision by reference. Setting it to false stops the logoff before any
// request is sent and leaves the credentials alone.
TEST_F(SessionTest, TheConfirmLogoutHandlerCanKeepTheSession) {
    server.answer(200, boolAnswer("Logoff", true));
    kernel->setLoggedIn(true);
    kernel->setOnConfirmLogout([](QObject*, bool& allow) { allow = false; });
    EXPECT_FALSE(kernel->logoff(QString()));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(kernel->getSessionInfo().UserName, QStringLiteral("jan"));

    // Not logged in: closing goes ahead whatever the handler says.
    kernel->setLoggedIn(false);
    EXPECT_TRUE(kernel->closeSession());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SessionTest, ClosingWhenThePlatformIsUnreachableAsksWhetherToCloseAnyway) {
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[soap]\ndomain=http://127.0.0.1:1\n");
    // The kernel was built with the earlier settings, so the changed domain counts only after
    // loading them again.
    kernel->loadSettings();
    kernel->setLoggedIn(true);
    questions.answer = false;
    EXPECT_FALSE(kernel->closeSession());
    EXPECT_TRUE(kernel->isLoggedIn());
    EXPECT_EQ(kernel->getSessionInfo().UserName, QStringLiteral("jan"))
        << "the session state stays";
    // An assertion that ends the test, because the next check reads the first element and would be
    // out of range on an empty list.
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(questions.asked[0],
              QStringLiteral("An error occured while closing the connection to the Platform "
                             "server. \r\n Close anyway?"));
    questions.answer = true;
    EXPECT_TRUE(kernel->closeSession());
}

// An empty name falls back to the UserName of the session, jan. The request goes to the session's
// ValidationServer rather than to the address from the settings, which the path /session shows.
TEST_F(SessionTest, CustomersOfTheSessionUserWhenNoNameIsGiven) {
    soap::Writer empty(soap::kServiceNs, QStringLiteral("getUserCustomersResponse"));
    empty.param("return", QStringList());
    server.answer(200, empty.toBytes());
    kernel->getSessionInfo().ValidationServer = server.url(QStringLiteral("/session"));
    kernel->retrieveUserCustomers(QString());
    EXPECT_TRUE(kernel->getCustomerList().isEmpty());
    const CannedHttpServer::Request sent = server.lastRequest();
    EXPECT_EQ(sent.path, QByteArray("/session"));
    EXPECT_EQ(soap::Reader(sent.body).get<QString>("aUserName"), QStringLiteral("jan"));
}

// Yes opens the settings editor, and its change is stored in the settings file because the editor
// returned true. No leaves the editor closed and ends the application, which the test sees as its
// event loop ending.
TEST_F(SessionTest, TheConnectionQuestionOffersTheSettingsOrEndsTheApplication) {
    int edits = 0;
    kernel->setSettingsEditor([&](TKVEBizClientSettings& s) {
        ++edits;
        s.Domain = QStringLiteral("https://fixed.example");
        return true;
    });
    questions.answer = true;
    kernel->askConnectionSettings(QStringLiteral("Couldn't connect"));
    EXPECT_EQ(questions.asked.value(0),
              QStringLiteral("An error occured connecting to the platform server.\r\n\r\nThe "
                             "message is :\r\nCouldn't connect\r\nWould you \r\nlike to inspect "
                             "your connection settings?"));
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(
        env.readFile(QStringLiteral("bin/kvebizcc.set")).contains("domain=https://fixed.example"));

    questions.answer = false;
    QEventLoop loop;
    // A fallback that keeps the test from hanging. It ends the loop with 1 after five seconds,
    // whereas an ordinary quit ends it with 0, so the exit code tells which came first.
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    kernel->askConnectionSettings(QStringLiteral("again"));
    EXPECT_EQ(loop.exec(), 0) << "No did not end the application";
    EXPECT_EQ(edits, 1);
}

} // namespace
} // namespace kv

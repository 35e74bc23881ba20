// The platform's SOAP operations, called over HTTP on a running kvplatform.
#include "PlatformFixture.h"
#include "RawHttpClient.h"
#include "soap/KVSoapContract.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace kv::test {
namespace {

// The tests use this spelling's capital S: the refusal test tries the same password with a small
// s, so a comparison that ignored letter case would let that login through.
const QString kAlicePassword = QStringLiteral("alice-Secret-1");
const QString kBobPassword = QStringLiteral("bob-Secret-2");
// One text for a session id that is missing, ended or never issued; the tests below compare it
// whole, so any change of wording in the server has to be made here too.
const QString kSessionFault = QStringLiteral("Session expired or invalid");

// Each test starts from the same three users and a running server. It logs in over HTTP, passes
// the session id from the answer's header to later calls, and then opens the store through store()
// to compare what the server kept with what it answered. The users differ in what they own: alice
// has three customers, bob has none, carol has one that alice lacks.
class PlatformSoap : public PlatformTest {
protected:
    void SetUp() override {
        // The values differ from field to field, so two fields swapped on the way to the session
        // header show up; only the customer number is used twice, as her own and as the first of
        // her list. The customers are given as 200001, 200003, 200002, out of numeric order, so
        // that an answer that sorts them can be told from one that keeps their order.
        addUser(QStringLiteral("alice"), kAlicePassword,
                {QStringLiteral("--first-name"),   QStringLiteral("Alice"),
                 QStringLiteral("--last-name"),    QStringLiteral("Adams"),
                 QStringLiteral("--email"),        QStringLiteral("alice@example.com"),
                 QStringLiteral("--mobile"),       QStringLiteral("+31 6 1234"),
                 QStringLiteral("--fax"),          QStringLiteral("+31 20 5678"),
                 QStringLiteral("--company-id"),   QStringLiteral("7"),
                 QStringLiteral("--company-name"), QStringLiteral("Adams Trading"),
                 QStringLiteral("--cust-no"),      QStringLiteral("200001"),
                 QStringLiteral("--language"),     QStringLiteral("NL"),
                 QStringLiteral("--customer"),     QStringLiteral("200001"),
                 QStringLiteral("--customer"),     QStringLiteral("200003"),
                 QStringLiteral("--customer"),     QStringLiteral("200002")});
        // Bob gets no options at all, which makes him the user whose customer list is empty.
        addUser(QStringLiteral("bob"), kBobPassword);
        addUser(QStringLiteral("carol"), QStringLiteral("carol-Secret-3"),
                {QStringLiteral("--customer"), QStringLiteral("300001")});
        // The users are in the store before the server starts. A fatal failure in SetUp keeps the
        // test body from running, so no test calls a server that did not come up.
        ASSERT_TRUE(serve());
    }

    // Gives -1 for a name the store does not know. A test that compares ids should also rule that
    // value out, or two failed lookups could pass as equal.
    int userId(const QString& name) const {
        const std::optional<platform::UserRecord> user = store().findUser(name);
        return user ? user->id : -1;
    }

    // An empty userName asks for the customers of the session's own user, and an empty sessionId
    // sends the call without a session header.
    net::HttpResponse getUserCustomers(const QString& userName, const QString& sessionId) {
        return call(
            "getUserCustomers", [&](soap::Writer& w) { w.param("aUserName", userName); },
            sessionId);
    }
};

TEST_F(PlatformSoap, LoginAnswersTheUserRecordAsSessionHeader) {
    const net::HttpResponse answer = call("Login", [](soap::Writer& w) {
        w.param("aUserName", QStringLiteral("alice"));
        w.param("aPassword", kAlicePassword);
    });
    // Fatal, because the rest of the test reads the body as a login answer; the body is printed
    // since it holds the fault text when the login fails.
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.contentType, QByteArray("text/xml; charset=\"utf-8\""));
    soap::Reader reader(answer.body);
    EXPECT_EQ(reader.operation(), QStringLiteral("LoginResponse"));
    EXPECT_EQ(reader.operationNamespace(), QString::fromLatin1(soap::kServiceNs));
    EXPECT_TRUE(reader.get<bool>("return"));
    // The login answers in two places: the boolean in the body says that it worked, the SOAP
    // header carries the user's record and the session id for later calls.
    const std::optional<TKVSessionInfo> s = reader.header<TKVSessionInfo>(soap::kSessionHeader);
    ASSERT_TRUE(s.has_value());
    // Strings in secrets are ones the server's log must not contain; the test of failed logins
    // searches the log for each of them.
    secrets << s->SessionID;

    EXPECT_EQ(s->UserName, QStringLiteral("alice"));
    // The id is exactly 32 lower-case hexadecimal digits; the anchors make a longer id or one with
    // capitals fail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(s->SessionID).hasMatch())
        << s->SessionID.toStdString();
    EXPECT_EQ(s->CompanyID, QStringLiteral("7"));
    EXPECT_EQ(s->UserID, userId(QStringLiteral("alice")));
    // Without this the line before could pass with -1 on both sides, the answer of userId for an
    // unknown name.
    EXPECT_GT(s->UserID, 0);
    EXPECT_EQ(s->FirstName, QStringLiteral("Alice"));
    EXPECT_EQ(s->LastName, QStringLiteral("Adams"));
    EXPECT_EQ(s->custNo, QStringLiteral("200001"));
    EXPECT_EQ(s->Language, QStringLiteral("NL"));
    EXPECT_EQ(s->CompanyName, QStringLiteral("Adams Trading"));
    EXPECT_EQ(s->Email, QStringLiteral("alice@example.com"));
    EXPECT_EQ(s->Mobile, QStringLiteral("+31 6 1234"));
    EXPECT_EQ(s->Fax, QStringLiteral("+31 20 5678"));
    // SetUp gives no value for these numbers, and a number that is not set travels as -1, so that
    // it cannot be taken for a real 0.
    for (const int unset : {s->DataPrivilege, s->CustomerLevel, s->GroupType, s->GroupID,
                            s->AccessLevel, s->CustomerGroup}) {
        EXPECT_EQ(unset, -1);
    }
    // The record has a place for the password, but the answer leaves it empty rather than sending
    // it back.
    EXPECT_TRUE(s->Pwd.isEmpty());
    EXPECT_TRUE(s->ValidationServer.isEmpty());

    // Every login opens a session of its own.
    EXPECT_NE(login(QStringLiteral("alice"), kAlicePassword).SessionID, s->SessionID);
}

TEST_F(PlatformSoap, LoginRefusesWrongCredentialsWithOneMessage) {
    // In turn: a password wrong only in the case of one letter, an empty one, another user's valid
    // one, an unknown name with a valid password, and nothing at all. Three of the five failures
    // are alice's, which stays below the five in a row after which her logins have to wait, so
    // each case still gets the plain refusal.
    const struct {
        QString user;
        QString password;
    } cases[] = {
        {QStringLiteral("alice"), QStringLiteral("alice-secret-1")},
        {QStringLiteral("alice"), QString()},
        {QStringLiteral("alice"), kBobPassword},
        {QStringLiteral("nobody"), kAlicePassword},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + " / " + c.password.toStdString());
        const net::HttpResponse answer = call("Login", [&](soap::Writer& w) {
            w.param("aUserName", c.user);
            w.param("aPassword", c.password);
        });
        EXPECT_EQ(answer.status, 500);
        // The same sentence for a wrong password and for an unknown name, so the answer does not
        // tell a caller which names exist.
        EXPECT_EQ(faultOf(answer.body), QStringLiteral("Incorrect Username or password"));
        EXPECT_TRUE(answer.body.contains("<faultcode>SOAP-ENV:Server</faultcode>"));
    }
    // A refused login is nobody's call, counted with the others of its minute.
    int counted = 0;
    // Sums times instead of counting records, as calls without a user share one record per
    // operation and minute. The five refusals may be one record of 5 or, when the minute turns
    // during the loop, for instance records of 3 and 2; both add up to 5.
    for (const platform::CallRecord& c : store().calls()) {
        EXPECT_EQ(c.operation, QStringLiteral("Login"));
        EXPECT_FALSE(c.userId.has_value());
        counted += c.times;
    }
    EXPECT_EQ(counted, int(std::size(cases)));
}

// Two sessions of one user are open side by side, so that ending the first can be seen to leave
// the second alone. The order of the calls matters: the list of alice's calls further down repeats
// it.
TEST_F(PlatformSoap, LogoffEndsOneSessionOnceAndEveryCallIsRecorded) {
    const QString first = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    const QString second = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    const QString unknown = QStringLiteral("0123456789abcdef0123456789abcdef");

    EXPECT_TRUE(ask("checkSession", first));
    EXPECT_TRUE(ask("Logoff", first));
    // Ending a session that has already ended is answered with false and not with a fault;
    // checkSession and Logoff treat an unknown or a missing id the same way.
    EXPECT_FALSE(ask("Logoff", first));
    EXPECT_FALSE(ask("checkSession", first));
    EXPECT_TRUE(ask("checkSession", second)) << "another session of the user ended too";
    EXPECT_FALSE(ask("checkSession", unknown));
    EXPECT_FALSE(ask("Logoff", unknown));
    EXPECT_FALSE(ask("checkSession", QString())); // no session header at all
    EXPECT_FALSE(ask("Logoff", QString()));

    // Alice's calls one by one; those of nobody known counted per operation (and minute).
    const std::optional<int> alice = userId(QStringLiteral("alice"));
    // Both Logoff calls with the first id are hers, the one that ended the session and the one
    // that came too late, so an ended session still names its user there. Of the two checks that
    // follow them, one with the ended id and one with the open id, only one is in her list; the
    // other is counted under nobody.
    const QStringList expected = {
        QStringLiteral("Login"),  QStringLiteral("Login"),  QStringLiteral("checkSession"),
        QStringLiteral("Logoff"), QStringLiteral("Logoff"), QStringLiteral("checkSession"),
    };
    const platform::PlatformStore db = store();
    QStringList ofAlice;
    std::map<QString, int> ofNobody;
    for (const platform::CallRecord& c : db.calls()) {
        EXPECT_TRUE(c.at.isValid());
        if (c.userId) {
            EXPECT_EQ(c.userId, alice);
            // A call of a known user has a record to itself, which is what lets the records be
            // compared with the calls one by one and in order.
            EXPECT_EQ(c.times, 1);
            ofAlice << c.operation;
        } else {
            ofNobody[c.operation] += c.times;
        }
    }
    EXPECT_EQ(ofAlice, expected);
    // Of five checkSession calls two are alice's and three nobody's; of four Logoff calls two are
    // hers and two, with the unknown and the missing id, are nobody's.
    EXPECT_EQ(ofNobody, (std::map<QString, int>{{QStringLiteral("checkSession"), 3},
                                                {QStringLiteral("Logoff"), 2}}));
    // countCalls adds up the times of the records, not their number, and covers known and unknown
    // callers: 2 of alice and 2 of nobody make 4.
    EXPECT_EQ(db.countCalls(QStringLiteral("Logoff")), 4);
}

TEST_F(PlatformSoap, GetUserCustomersNeedsASessionAndAnswersInTheirOrder) {
    const QString session = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    // The order in which SetUp gave them, with 200003 before 200002.
    const QStringList aliceCustomers = {QStringLiteral("200001"), QStringLiteral("200003"),
                                        QStringLiteral("200002")};
    // The name may be left out or written in another letter case: all three spellings reach the
    // same user and the same list.
    const struct {
        QString userName;
        QStringList expected;
    } cases[] = {
        {QString(), aliceCustomers}, // the session's user
        {QStringLiteral("alice"), aliceCustomers},
        {QStringLiteral("ALICE"), aliceCustomers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userName.toStdString());
        const net::HttpResponse answer = getUserCustomers(c.userName, session);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        soap::Reader reader(answer.body);
        EXPECT_EQ(reader.operation(), QStringLiteral("getUserCustomersResponse"));
        EXPECT_EQ(reader.get<QStringList>("return"), c.expected);
    }
    // Someone else's customers, or a user who does not exist: refused alike.
    for (const QString& other : {QStringLiteral("carol"), QStringLiteral("nobody")}) {
        const net::HttpResponse answer = getUserCustomers(other, session);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(faultOf(answer.body),
                  QStringLiteral("Access denied to the customers of \"%1\"").arg(other));
    }
    // A user without customers gets a normal answer with an empty list. A fault here would make
    // having none look like being refused.
    const QString bobSession = login(QStringLiteral("bob"), kBobPassword).SessionID;
    const net::HttpResponse none = getUserCustomers(QString(), bobSession);
    ASSERT_EQ(none.status, 200);
    EXPECT_TRUE(soap::Reader(none.body).get<QStringList>("return").isEmpty());

    // The session is ended first so that its id can serve below as one that was valid once,
    // between no id at all and one that was never issued.
    ASSERT_TRUE(ask("Logoff", session));
    for (const QString& invalid : {QString(), session, QStringLiteral("feedface")}) {
        const net::HttpResponse answer = getUserCustomers(QString(), invalid);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(faultOf(answer.body), kSessionFault);
    }
}

// The file is a list of text lines with fields separated by semicolons. Two kinds are confirmed,
// ORDER lines as headers and LINE lines as details, while every line goes into the store. The test
// follows one file through both results.
TEST_F(PlatformSoap, PostEDIOrderKeepsTheFileAndConfirmsOrdersAndLines) {
    const QString session = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    // Chosen for the edges: a description that itself contains a semicolon, a line of an unknown
    // kind, a second line for A100 that comes only after order B200 has begun, and a LINE with too
    // few fields to be confirmed.
    const QStringList file = {
        QStringLiteral("ORDER;A100;2024-03-01;PO-1"),
        QStringLiteral("LINE;A100;ART-1;5;Bolts; zinc"),
        QStringLiteral("NOTE;kept, not confirmed"),
        QStringLiteral("ORDER;B200;2024-03-02;PO-2"),
        QStringLiteral("LINE;B200;ART-2;1;Nuts"),
        QStringLiteral("LINE;A100;ART-3;12;Washers"),
        QStringLiteral("LINE;A100;too short"),
    };
    const net::HttpResponse answer = call(
        "postEDIOrder",
        [&](soap::Writer& w) {
            // One of alice's customers but not the number in her own record, 200001, so a
            // confirmation or a stored line that took the number from the user instead of the call
            // would be noticed.
            w.param("aCustNo", QStringLiteral("200003"));
            w.param("aFile", file);
        },
        session);
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    soap::Reader reader(answer.body);
    EXPECT_EQ(reader.operation(), QStringLiteral("postEDIOrderResponse"));
    const auto headers = reader.get<TKVMAIOrderArray>("confHeaders");
    const auto details = reader.get<TKVMAIOrderLineArray>("confDetails");

    // Two ORDER lines, two headers. The check is fatal because the loop indexes the table of
    // expected orders with the same i.
    ASSERT_EQ(headers.size(), 2u);
    const QString orders[][2] = {{QStringLiteral("A100"), QStringLiteral("2024-03-01")},
                                 {QStringLiteral("B200"), QStringLiteral("2024-03-02")}};
    for (size_t i = 0; i < headers.size(); ++i) {
        // The company number is not in the file: it comes from the record of the logged-in user. A
        // header stands for the order as a whole and has line number 0, while details count from
        // 1.
        EXPECT_EQ(headers[i].CompanyNo, QStringLiteral("7"));
        EXPECT_EQ(headers[i].OrderType, QStringLiteral("EDI"));
        EXPECT_EQ(headers[i].OrderNo, orders[i][0]);
        EXPECT_EQ(headers[i].LineNo, QStringLiteral("0"));
        EXPECT_EQ(headers[i].OrderDate, orders[i][1]);
    }
    // Lines are numbered per order, not per file: ART-3 is the third LINE posted but the second of
    // A100, so it gets 2 although B200's line stands between them. The description is all that
    // follows the fourth semicolon, hence "Bolts; zinc" in one piece. The short line has no
    // detail.
    const struct {
        const char* order;
        const char* line;
        const char* article;
        const char* qty;
        const char* description;
    } lines[] = {{"A100", "1", "ART-1", "5", "Bolts; zinc"},
                 {"B200", "1", "ART-2", "1", "Nuts"},
                 {"A100", "2", "ART-3", "12", "Washers"}};
    ASSERT_EQ(details.size(), std::size(lines));
    for (size_t i = 0; i < details.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(details[i].CompanyNumber, QStringLiteral("7"));
        EXPECT_EQ(details[i].OderNumber, QString::fromLatin1(lines[i].order));
        EXPECT_EQ(details[i].Linenumber, QString::fromLatin1(lines[i].line));
        EXPECT_EQ(details[i].ArticleNumber, QString::fromLatin1(lines[i].article));
        EXPECT_EQ(details[i].OrderedQty, QString::fromLatin1(lines[i].qty));
        EXPECT_EQ(details[i].ArticleDescription, QString::fromLatin1(lines[i].description));
        EXPECT_EQ(details[i].CustNo, QStringLiteral("200003"));
    }

    // Every line is kept as posted, confirmed or not.
    const std::vector<platform::PostedLine> stored = store().postedLines();
    ASSERT_EQ(stored.size(), static_cast<size_t>(file.size()));
    for (qsizetype i = 0; i < file.size(); ++i) {
        const platform::PostedLine& line = stored[static_cast<size_t>(i)];
        EXPECT_EQ(line.text, file[i]);
        EXPECT_EQ(line.lineNo, i + 1);
        EXPECT_EQ(line.custNo, QStringLiteral("200003"));
        EXPECT_EQ(line.userId, userId(QStringLiteral("alice")));
    }
}

TEST_F(PlatformSoap, PostEDIOrderOfNothingAnswersEmptyArraysAndNeedsASession) {
    const QString session =
        login(QStringLiteral("carol"), QStringLiteral("carol-Secret-3")).SessionID;
    // Posts the same empty file each time, so the session id is the only difference between the
    // accepted and the refused call.
    const auto post = [&](const QString& sessionId) {
        return call(
            "postEDIOrder",
            [](soap::Writer& w) {
                w.param("aCustNo", QStringLiteral("300001"));
                w.param("aFile", QStringList());
            },
            sessionId);
    };
    const net::HttpResponse answer = post(session);
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    soap::Reader reader(answer.body);
    // Presence is checked apart from emptiness: a client finds both arrays in the answer even when
    // there is nothing to confirm.
    ASSERT_TRUE(reader.has("confHeaders"));
    ASSERT_TRUE(reader.has("confDetails"));
    EXPECT_TRUE(reader.get<TKVMAIOrderArray>("confHeaders").empty());
    EXPECT_TRUE(reader.get<TKVMAIOrderLineArray>("confDetails").empty());

    const net::HttpResponse refused = post(QStringLiteral("not-a-session"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(faultOf(refused.body), kSessionFault);
    // Neither call leaves a line behind: the first had none to keep and the second was refused.
    EXPECT_TRUE(store().postedLines().empty());
}

TEST_F(PlatformSoap, OrdersArePostedOnlyForTheCallersCustomers) {
    const QString alice = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    const QStringList order = {QStringLiteral("ORDER;X1;2024-04-01;PO-X"),
                               QStringLiteral("LINE;X1;ART-1;1;Injected")};
    // The refusals come first and the one accepted post last. "20000" is the beginning of three of
    // alice's numbers, so a comparison by prefix would wrongly accept it, and an empty number does
    // not fall back to her own.
    const struct {
        QString custNo;
        bool accepted;
    } cases[] = {
        {QStringLiteral("300001"), false}, // carol's
        {QStringLiteral("999999"), false}, // nobody's
        {QStringLiteral("20000"), false},  // the start of one of hers
        {QString(), false},
        {QStringLiteral("200002"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custNo.toStdString());
        const net::HttpResponse answer = call(
            "postEDIOrder",
            [&](soap::Writer& w) {
                w.param("aCustNo", c.custNo);
                w.param("aFile", order);
            },
            alice);
        EXPECT_EQ(answer.status, c.accepted ? 200 : 500) << answer.body.toStdString();
        if (!c.accepted) {
            EXPECT_EQ(
                faultOf(answer.body),
                QStringLiteral("Access denied to the orders of customer \"%1\"").arg(c.custNo));
        }
    }
    const std::vector<platform::PostedLine> stored = store().postedLines();
    // Five posts of two lines each were made, one was accepted. Checking the total shows that a
    // refusal keeps nothing, not even the lines of a post that is then answered with a fault.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].custNo, QStringLiteral("200002"));
    EXPECT_EQ(stored[1].custNo, QStringLiteral("200002"));
    // Carol's order book holds nothing of alice's.
    const QString carol =
        login(QStringLiteral("carol"), QStringLiteral("carol-Secret-3")).SessionID;
    // Carol reads the book of the very customer that alice tried first, so a line that had slipped
    // in would be in this answer.
    const net::HttpResponse book = call(
        "GetMAIOrderHeaders", [](soap::Writer& w) { w.param("aCust", QStringLiteral("300001")); },
        carol);
    ASSERT_EQ(book.status, 200) << book.body.toStdString();
    EXPECT_TRUE(soap::Reader(book.body).get<TKVMAIOrderArray>("return").empty());
}

// Failures are counted twice, per user name and per client address, and the steps below depend on
// the running totals. For a name the wait starts after 5 in a row, for an address after 20. Adding
// a failed login anywhere in this test shifts the later expectations.
TEST_F(PlatformSoap, FailedLoginsSlowDownFurtherAttemptsPerUserAndPerAddress) {
    // The fault of a login attempt; empty when it logged in.
    const auto attempt = [&](const QString& user, const QString& password) {
        const net::HttpResponse answer = call("Login", [&](soap::Writer& w) {
            w.param("aUserName", user);
            w.param("aPassword", password);
        });
        return answer.status == 200 ? QString() : faultOf(answer.body);
    };
    const QString wrong = QStringLiteral("wrong-Guess-");
    const QString incorrect = QStringLiteral("Incorrect Username or password");
    const QString wait = QStringLiteral("Too many failed logins; try again in 1 second");
    for (int i = 0; i < 5; ++i) {
        // Each guess is remembered because a mistyped password is often close to the real one and
        // must not be logged either. The later attempts reuse the guess ending in 0, so it is
        // covered too.
        secrets << wrong + QString::number(i);
        EXPECT_EQ(attempt(QStringLiteral("alice"), wrong + QString::number(i)), incorrect);
    }
    // The sixth waits, with the right password too and whatever the letter case; other users at
    // the same address are not held up.
    EXPECT_EQ(attempt(QStringLiteral("ALICE"), kAlicePassword), wait);
    EXPECT_EQ(attempt(QStringLiteral("bob"), kBobPassword), QString());
    // After the wait the right password logs in, and the failures are forgotten.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(attempt(QStringLiteral("alice"), kAlicePassword), QString());
    // Had the five earlier failures still counted, this one would have been told to wait. The log
    // shows the same: it is 1 in a row again.
    EXPECT_EQ(attempt(QStringLiteral("alice"), wrong + u'0'), incorrect);

    // Failures for any names from one address count together: 6 so far, waits after 20.
    for (int i = 7; i <= 20; ++i) {
        EXPECT_EQ(attempt(QStringLiteral("nobody-%1").arg(i), wrong + u'0'), incorrect) << i;
    }
    EXPECT_EQ(attempt(QStringLiteral("carol"), QStringLiteral("carol-Secret-3")), wait);
    // Another address is not held up.
    RawHttpClient elsewhere(portOf(platform.url()), "127.0.0.2");
    ASSERT_TRUE(elsewhere.send(postRequest(kServicePath, soapCall("Login", [](soap::Writer& w) {
                                               w.param("aUserName", QStringLiteral("carol"));
                                               w.param("aPassword",
                                                       QStringLiteral("carol-Secret-3"));
                                           }))));
    const QByteArray answer = elsewhere.readAnswer(std::chrono::seconds(30));
    EXPECT_EQ(statusOf(answer), 200) << answer.toStdString();
    // The raw answer still has its HTTP headers; the SOAP text starts after the blank line, whose
    // four characters are skipped.
    const qsizetype body = answer.indexOf("\r\n\r\n") + 4;
    secrets << soap::Reader(answer.mid(body))
                   .header<TKVSessionInfo>(soap::kSessionHeader)
                   .value_or(TKVSessionInfo())
                   .SessionID;

    // The server is stopped before its log is read, so that the lines of the last requests are in
    // it.
    ASSERT_EQ(platform.stop(), 0);
    const QString log = platform.log();
    // Each text ends with the line break, which pins the end of the log line, while what stands
    // before the leading space is left open. The name is logged as the caller typed it, "ALICE"
    // included, and "nobody-20" has 1 in a row although its address had reached 20.
    for (const QString& line :
         {QStringLiteral(" login failed for \"alice\" from 127.0.0.1 (5 in a row)\n"),
          QStringLiteral(" login refused for \"ALICE\" from 127.0.0.1: too many failures, 1 s to "
                         "wait\n"),
          QStringLiteral(" login failed for \"alice\" from 127.0.0.1 (1 in a row)\n"),
          QStringLiteral(" login failed for \"nobody-20\" from 127.0.0.1 (1 in a row)\n"),
          QStringLiteral(" login refused for \"carol\" from 127.0.0.1: too many failures, 1 s to "
                         "wait\n")}) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << " is not in\n"
                                        << log.toStdString();
    }
    for (const QString& secret : secrets) {
        EXPECT_FALSE(log.contains(secret)) << "the log holds a secret: " << log.toStdString();
    }
}

TEST_F(PlatformSoap, TheOrderBookAnswersTheConfirmedOrdersOfOneCustomer) {
    const QString alice = login(QStringLiteral("alice"), kAlicePassword).SessionID;
    const QString carol =
        login(QStringLiteral("carol"), QStringLiteral("carol-Secret-3")).SessionID;
    // A failed ASSERT in here leaves only the lambda, not the test, so the checks that follow
    // still run and report on an incomplete order book.
    const auto postOrder = [&](const QString& session, const QString& custNo,
                               const QStringList& file) {
        const net::HttpResponse answer = call(
            "postEDIOrder",
            [&](soap::Writer& w) {
                w.param("aCustNo", custNo);
                w.param("aFile", file);
            },
            session);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    };
    // A10 is the beginning of A100, so a lookup that matched order numbers loosely would mix the
    // two. Its LINE also comes before its ORDER, and both still appear in the book.
    postOrder(alice, QStringLiteral("200003"),
              {QStringLiteral("ORDER;A100;2024-03-01;PO-1"),
               QStringLiteral("LINE;A100;ART-1;5;Bolts; zinc"),
               QStringLiteral("LINE;A10;ART-9;1;x"), QStringLiteral("ORDER;A10;2024-03-01;PO-0")});
    // The same order number under another customer of the same user: the number alone does not
    // identify an order, the customer belongs to it.
    postOrder(alice, QStringLiteral("200002"),
              {QStringLiteral("ORDER;A100;2024-03-03;PO-OTHER"),
               QStringLiteral("LINE;A100;ART-7;7;Elsewhere")});
    postOrder(carol, QStringLiteral("300001"),
              {QStringLiteral("ORDER;C1;2024-03-04;PO-C"), QStringLiteral("LINE;C1;ART-8;8;Hers")});
    // A later post for the same order continues its line numbers.
    postOrder(
        alice, QStringLiteral("200003"),
        {QStringLiteral("LINE;A100;ART-3;12;Washers\r\n"), QStringLiteral("LINE;A100;short")});

    const net::HttpResponse headers = call(
        "GetMAIOrderHeaders", [](soap::Writer& w) { w.param("aCust", QStringLiteral("200003")); },
        alice);
    ASSERT_EQ(headers.status, 200) << headers.body.toStdString();
    soap::Reader headerReader(headers.body);
    EXPECT_EQ(headerReader.operation(), QStringLiteral("GetMAIOrderHeadersResponse"));
    const auto orders = headerReader.get<TKVMAIOrderArray>("return");
    // The headers come in the order of posting: sorted by number, A10 would stand before A100. The
    // third A100, with PO-OTHER, belongs to customer 200002 and is missing here.
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].OrderNo, QStringLiteral("A100"));
    EXPECT_EQ(orders[0].CustOrderNo, QStringLiteral("PO-1"));
    EXPECT_EQ(orders[1].OrderNo, QStringLiteral("A10"));
    for (const TKVMAIOrder& order : orders) {
        EXPECT_EQ(order.CompanyNo, QStringLiteral("7"));
        EXPECT_EQ(order.CustNo, QStringLiteral("200003"));
    }

    // Most cases look for a match that is too wide. "A100;ART-1" contains the separator and, glued
    // into a search for the start of a line, would find the ART-1 line; "A1%" and "A_00" would
    // find A100 if they were used as a pattern. An order that is not found is an empty list with
    // status 200, not a fault.
    const struct {
        QString orderNo;
        std::vector<std::pair<const char*, const char*>> lines; // line number, article
    } cases[] = {
        {QStringLiteral("A100"), {{"1", "ART-1"}, {"2", "ART-3"}}},
        {QStringLiteral("A10"), {{"1", "ART-9"}}},
        {QStringLiteral("C1"), {}}, // another customer's order
        {QStringLiteral("A"), {}},  // a start of an order number is not one
        {QStringLiteral("A100;ART-1"), {}},
        {QStringLiteral("A1%"), {}}, // no pattern characters
        {QStringLiteral("A_00"), {}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orderNo.toStdString());
        const net::HttpResponse answer = call(
            "getMAIOrder",
            [&](soap::Writer& w) {
                w.param("aCust", QStringLiteral("200003"));
                w.param("aOrderNo", c.orderNo);
            },
            alice);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        soap::Reader reader(answer.body);
        EXPECT_EQ(reader.operation(), QStringLiteral("getMAIOrderResponse"));
        const auto lines = reader.get<TKVMAIOrderLineArray>("return");
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].OderNumber, c.orderNo);
            EXPECT_EQ(lines[i].Linenumber, QString::fromLatin1(c.lines[i].first));
            EXPECT_EQ(lines[i].ArticleNumber, QString::fromLatin1(c.lines[i].second));
            EXPECT_EQ(lines[i].CustNo, QStringLiteral("200003"));
        }
    }

    // Only the customers of the caller: not another user's, not none.
    for (const char* operation : {"GetMAIOrderHeaders", "getMAIOrder"}) {
        for (const QString& custNo : {QStringLiteral("300001"), QString()}) {
            SCOPED_TRACE(std::string(operation) + " " + custNo.toStdString());
            const net::HttpResponse refused = call(
                operation,
                [&](soap::Writer& w) {
                    w.param("aCust", custNo);
                    w.param("aOrderNo", QStringLiteral("C1"));
                },
                alice);
            EXPECT_EQ(refused.status, 500);
            EXPECT_EQ(faultOf(refused.body),
                      QStringLiteral("Access denied to the orders of customer \"%1\"").arg(custNo));
        }
    }
}

} // namespace
} // namespace kv::test

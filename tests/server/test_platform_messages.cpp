// Messages between users through a running kvplatform, sent and read with the agent's own
// service client: sendPlatformMessage and readPlatformMessages.
#include "PlatformFixture.h"
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapErrors.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace kv::test {
namespace {

const QString kAnaPassword = QStringLiteral("ana-Secret-4");
const QString kBoPassword = QStringLiteral("bo-Secret-9");
const QString kCyPassword = QStringLiteral("cy-Secret-2");
const QString kDagPassword = QStringLiteral("dag-Secret-5");
const QString kServer = QStringLiteral("https://validation.example.test/soap");
// One text stands for a missing, a made-up and a logged-off session alike, so the answer does not
// tell a caller which of the three applied.
const QString kSessionFault = QStringLiteral("Session expired or invalid");

// The tests log users in, hand the session to send and read, and compare what comes back. Both
// helpers make a new client for each call, so a session header set for one user cannot carry over
// into the next user's call. A refusal comes out of the client as an exception, which faultOf
// turns into its text.
class PlatformMessages : public PlatformTest {
protected:
    // The users are in the store before the platform starts, and the start is asserted: a fatal
    // failure here makes the test framework skip the test body, so no test goes on to talk to a
    // platform that is not running.
    void SetUp() override {
        const QStringList first = {QStringLiteral("--company-id"), QStringLiteral("C1")};
        addUser(QStringLiteral("ana"), kAnaPassword, first);
        addUser(QStringLiteral("bo"), kBoPassword, first);
        addUser(QStringLiteral("cy"), kCyPassword, first);
        // Of another company: nobody above may write to dag, nor dag to them.
        addUser(QStringLiteral("dag"), kDagPassword,
                {QStringLiteral("--company-id"), QStringLiteral("C2")});
        ASSERT_TRUE(serve());
    }

    // Sends text from session's user to receiverId with the agent's client, claiming to be
    // claimedSender (the session's user when none is given). Texts are secrets too: the log
    // must never hold one.
    void send(const std::optional<TKVSessionInfo>& session, int receiverId, const QString& text,
              std::optional<int> claimedSender = std::nullopt, const QString& server = kServer) {
        // Short texts such as "hi" are left out because they can turn up by chance in an ordinary
        // log line. "waiting for bo", with 14 characters, is recorded.
        if (text.size() >= 8) {
            secrets << text;
        }
        KVSoapServiceClient client(platform.serviceUrl());
        // Without a session no header is set at all, which is how the tests make a call that
        // carries none.
        if (session) {
            client.setOutboundHeader(*session);
        }
        // The claimed id wins, then the session's user, then 0. The argument of value_or is
        // evaluated even when claimedSender is set, so the inner condition is needed to keep an
        // absent session from being dereferenced.
        client.sendPlatformMessage(claimedSender.value_or(session ? session->UserID : 0), server,
                                   receiverId, text);
    }
    // Reads the messages of receiverId (the session's user when none is given).
    TKVDirectMessageArray read(const std::optional<TKVSessionInfo>& session,
                               std::optional<int> receiverId = std::nullopt) const {
        KVSoapServiceClient client(platform.serviceUrl());
        if (session) {
            client.setOutboundHeader(*session);
        }
        // A receiver given explicitly lets a test ask for somebody else's messages under its own
        // session. With neither receiver nor session the id is 0.
        return client.readPlatformMessages(receiverId.value_or(session ? session->UserID : 0));
    }
    // An empty result means that the call was accepted, so comparing it with an expected fault
    // also catches a call that should have been refused. Exceptions of other types pass through
    // and fail the test.
    static QString faultOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ERemotableException& e) {
            return e.message();
        }
        return {};
    }
    static QStringList textsOf(const TKVDirectMessageArray& messages) {
        QStringList texts;
        for (const TKVDirectMessage& m : messages) {
            texts << m.Msg.toString();
        }
        return texts;
    }
};

TEST_F(PlatformMessages, ReachTheReceiverOnceInOrderWithTheSendersDetails) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    // Each of these characters lies outside the basic plane and takes a surrogate pair, so 4000 of
    // them make a QString of size 8000. The text gets through only if the limit counts characters
    // and not UTF-16 units; 4001 plain letters are refused in another test.
    const QString longest = QString::fromUcs4(std::u32string(4000, U'\U0001F600').c_str(), 4000);
    const QStringList texts = {
        QStringLiteral("?CMD_REQ_SESSION&%1").arg(ana.UserID),
        QStringLiteral("Grüße,\nline two & <three> ]]> \"four\""),
        longest, // 4000 characters, 8000 UTF-16 units
    };
    // The window is a millisecond wider at both ends, so that a sending time rounded to whole
    // milliseconds still falls inside it.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    for (const QString& text : texts) {
        send(ana, bo.UserID, text);
    }
    send(bo, ana.UserID, QStringLiteral("?CMD_ACK_SESSION&%1").arg(bo.UserID));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const TKVDirectMessageArray toBo = read(bo);
    EXPECT_EQ(textsOf(toBo), texts);
    // Starting from the lower bound and moving along with each message, this one variable checks
    // both that no time is too early and that times never go backwards. Equal times pass, since
    // two messages can fall in the same millisecond.
    QDateTime previous = before;
    for (const TKVDirectMessage& m : toBo) {
        EXPECT_EQ(m.SenderID, ana.UserID);
        EXPECT_EQ(m.SenderValServer, kServer);
        EXPECT_EQ(m.ReceiverID, bo.UserID);
        EXPECT_EQ(m.TimeSent.timeSpec(), Qt::UTC);
        EXPECT_LE(previous, m.TimeSent);
        EXPECT_LE(m.TimeSent, after);
        previous = m.TimeSent;
    }
    // Bo's answer waited in ana's own queue: bo's read above neither returned it nor used it up.
    EXPECT_EQ(textsOf(read(ana)),
              QStringList{QStringLiteral("?CMD_ACK_SESSION&%1").arg(bo.UserID)});
    // Delivered once: a second read has only what came since.
    EXPECT_TRUE(read(bo).empty());
    EXPECT_TRUE(read(ana).empty());
    send(ana, bo.UserID, QStringLiteral("and one more"));
    EXPECT_EQ(textsOf(read(bo)), QStringList{QStringLiteral("and one more")});
}

// The sender is whoever the session belongs to, whatever id the agent claims; the validation
// server is kept as given, cut to 255 characters.
TEST_F(PlatformMessages, TheSenderIsTheSessionsUserWhateverTheAgentClaims) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    const TKVSessionInfo cy = login(QStringLiteral("cy"), kCyPassword);
    const QString longServer = QString(300, u'v');
    // The claims cover no user at all, a third user, the receiver and an arbitrary id. The
    // expected sender is ana in each case, so only the expected server needs a field: 300
    // characters come back as the first 255, and an empty server stays empty.
    const struct {
        int claimed;
        QString server;
        QString kept;
    } cases[] = {
        {0, kServer, kServer},
        {cy.UserID, QString(), QString()},
        {bo.UserID, longServer, longServer.left(255)},
        {4711, kServer, kServer},
    };
    for (const auto& c : cases) {
        send(ana, bo.UserID, QStringLiteral("claiming %1").arg(c.claimed), c.claimed, c.server);
    }
    const TKVDirectMessageArray got = read(bo);
    // This has to stop the test on a mismatch, because the loop below uses the index of a message
    // to look up its case, and a surplus message would run past the end of the array.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].claimed);
        EXPECT_EQ(got[i].SenderID, ana.UserID);
        EXPECT_EQ(got[i].SenderValServer, cases[i].kept);
        EXPECT_EQ(got[i].Msg.toString(), QStringLiteral("claiming %1").arg(cases[i].claimed));
    }
    // Cy's id was claimed as the sender in the second case, which must not put anything into cy's
    // own queue.
    EXPECT_TRUE(read(cy).empty());
}

TEST_F(PlatformMessages, RefusedCallsKeepAndHandOutNothing) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    // Only the session id is replaced. The user id stays ana's real one, so a refusal shows that
    // the session id is what counts.
    TKVSessionInfo madeUp = ana;
    madeUp.SessionID = QStringLiteral("0123456789abcdef0123456789abcdef");
    const TKVSessionInfo dag = login(QStringLiteral("dag"), kDagPassword);
    // A second login of ana, ended at once. The send just below still uses her first session, so
    // it also shows that logging off one session leaves the user's other one working.
    const TKVSessionInfo loggedOff = login(QStringLiteral("ana"), kAnaPassword);
    ASSERT_TRUE(ask("Logoff", loggedOff.SessionID));
    send(ana, bo.UserID, QStringLiteral("waiting for bo"));

    // An id 1000 past that of dag, the last user SetUp adds, so it belongs to none of the four.
    const int nobody = dag.UserID + 1000;
    // The calls are stored as lambdas and run only in the loop below. They hold the sessions by
    // reference, so they see the same values there. Each expected fault is the complete text,
    // including the id that was asked for.
    const struct {
        const char* name;
        std::function<void()> call;
        QString fault;
    } cases[] = {
        {"send without a session", [&] { send(std::nullopt, bo.UserID, QStringLiteral("hi")); },
         kSessionFault},
        {"send with a made-up session", [&] { send(madeUp, bo.UserID, QStringLiteral("hi")); },
         kSessionFault},
        {"send with a logged-off session",
         [&] { send(loggedOff, bo.UserID, QStringLiteral("hi")); }, kSessionFault},
        {"send to nobody", [&] { send(ana, nobody, QStringLiteral("hi")); },
         QStringLiteral("There is no user %1").arg(nobody)},
        {"send to user 0", [&] { send(ana, 0, QStringLiteral("hi")); },
         QStringLiteral("There is no user 0")},
        // The same answer as for nobody: it tells no one which ids other companies use.
        {"send to another company's user",
         [&] { send(ana, dag.UserID, QStringLiteral("phishing for dag")); },
         QStringLiteral("There is no user %1").arg(dag.UserID)},
        {"send from another company",
         [&] { send(dag, bo.UserID, QStringLiteral("phishing for bo")); },
         QStringLiteral("There is no user %1").arg(bo.UserID)},
        {"send an empty text", [&] { send(ana, bo.UserID, QString()); },
         QStringLiteral("The message text is empty")},
        {"send 4001 characters", [&] { send(ana, bo.UserID, QString(4001, u'x')); },
         QStringLiteral("The message text is longer than 4000 characters")},
        {"read without a session", [&] { read(std::nullopt, bo.UserID); }, kSessionFault},
        {"read with a made-up session", [&] { read(madeUp, bo.UserID); }, kSessionFault},
        {"read with a logged-off session", [&] { read(loggedOff, ana.UserID); }, kSessionFault},
        {"read another user's messages", [&] { read(ana, bo.UserID); },
         QStringLiteral("Access denied to the messages of user %1").arg(bo.UserID)},
        {"read nobody's messages", [&] { read(ana, nobody); },
         QStringLiteral("Access denied to the messages of user %1").arg(nobody)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultOf(c.call), c.fault);
    }
    // Only the one message sent properly reaches bo, still waiting after ana's attempt.
    EXPECT_EQ(textsOf(read(bo)), QStringList{QStringLiteral("waiting for bo")});
    // Neither the refused sends nor the refused reads may have left anything in the queues of ana
    // and dag.
    EXPECT_TRUE(read(ana).empty());
    EXPECT_TRUE(read(dag).empty());
}

// A flood stops after a burst: of many short texts, and sooner of long ones. Another sender
// is not held back by it.
TEST_F(PlatformMessages, EachSenderHasAnAllowanceOfMessagesAndOfText) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    const TKVSessionInfo cy = login(QStringLiteral("cy"), kCyPassword);
    const QString emoji = QString::fromUcs4(std::u32string(4000, U'\U0001F600').c_str(), 4000);
    const struct {
        const char* name;
        const TKVSessionInfo& sender;
        QString text;
        int least; // sent at once before the first refusal: the burst
        int most;  // and what the sustained rate may add while the test runs
    } cases[] = {
        {"short texts", ana, QStringLiteral("spam"), 500, 1000},
        {"4000 emoji each", cy, emoji, 4, 20},
    };
    // The waiting time depends on how fast the test runs, so the number is left open. The anchors
    // make sure that nothing else stands before or after the text.
    const QRegularExpression refusal(
        QStringLiteral("^Too many messages; try again in (1 second|[0-9]+ seconds)$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVSoapServiceClient client(platform.serviceUrl());
        int accepted = 0;
        QString fault;
        // The first refusal ends the loop. If none comes in 2000 tries, the fault stays empty and
        // the match below fails. The cap lies above the larger upper limit of 1000, so a sender
        // who is held back too late still shows up as a count that is too high.
        for (int i = 0; i < 2000 && fault.isEmpty(); ++i) {
            client.setOutboundHeader(c.sender);
            fault = faultOf(
                [&] { client.sendPlatformMessage(c.sender.UserID, kServer, bo.UserID, c.text); });
            accepted += fault.isEmpty() ? 1 : 0;
        }
        EXPECT_TRUE(refusal.match(fault).hasMatch()) << fault.toStdString();
        EXPECT_GE(accepted, c.least);
        EXPECT_LE(accepted, c.most);
        size_t kept = 0;
        // Reading goes on until an answer is empty, so the count holds even if one answer does not
        // carry all waiting messages. It also empties bo's queue, without which the second case
        // would count messages of the first.
        for (TKVDirectMessageArray got = read(bo); !got.empty(); got = read(bo)) {
            kept += got.size();
        }
        EXPECT_EQ(kept, size_t(accepted)) << "a refused message is not kept";
    }
    // Bo, who sent nothing yet, may.
    send(bo, ana.UserID, QStringLiteral("still here"));
    EXPECT_EQ(textsOf(read(ana)), QStringList{QStringLiteral("still here")});
}

TEST_F(PlatformMessages, AMessageToAUserWhoIsAwayWaitsUntilTheyRead) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    // The id comes from the store because bo has no session yet to take it from.
    const int boId = store().findUser(QStringLiteral("bo"))->id;
    // Bo has never logged in; later he logs off with a message unread.
    send(ana, boId, QStringLiteral("while bo was never here"));
    const TKVSessionInfo first = login(QStringLiteral("bo"), kBoPassword);
    EXPECT_EQ(textsOf(read(first)), QStringList{QStringLiteral("while bo was never here")});
    ASSERT_TRUE(ask("Logoff", first.SessionID));
    send(ana, boId, QStringLiteral("while bo was logged off"));
    // The platform is stopped and started with a message still unread, so the message has to
    // survive in the data folder and not just in the memory of the process.
    ASSERT_TRUE(platform.stop() == 0);
    ASSERT_TRUE(serve());
    const TKVSessionInfo second = login(QStringLiteral("bo"), kBoPassword);
    EXPECT_EQ(textsOf(read(second)), QStringList{QStringLiteral("while bo was logged off")});
    EXPECT_TRUE(read(second).empty());
}

// Two senders send in bursts while the receiver polls: every message arrives once, each
// sender's in the order sent.
TEST_F(PlatformMessages, BurstsOfTwoSendersArriveOnceAndInOrder) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    const TKVSessionInfo bo = login(QStringLiteral("bo"), kBoPassword);
    const TKVSessionInfo cy = login(QStringLiteral("cy"), kCyPassword);
    constexpr int kEach = 100;
    constexpr int kBurst = 20;
    std::atomic<int> failures{0};
    const auto sender = [&](const TKVSessionInfo& from, const QString& prefix) {
        // The session and the prefix are copied, because the parameters of the outer lambda are
        // gone once it has returned the thread. What is captured by reference belongs to the test
        // and outlives the threads, which are joined before it ends.
        return std::thread([&, from, prefix] {
            // An exception that left the thread function would end the whole test program. It is
            // recorded as a failure instead, and the counter lets the main thread stop after
            // joining.
            try {
                KVSoapServiceClient c(platform.serviceUrl());
                for (int i = 0; i < kEach; ++i) {
                    c.setOutboundHeader(from);
                    c.sendPlatformMessage(from.UserID, kServer, bo.UserID,
                                          prefix + QString::number(i));
                    // A pause follows messages 19, 39, 59, 79 and 99, which gives the receiver's
                    // polls a chance to fall between bursts.
                    if (i % kBurst == kBurst - 1) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    };
    std::thread fromAna = sender(ana, QStringLiteral("a"));
    std::thread fromCy = sender(cy, QStringLiteral("c"));
    TKVDirectMessageArray got;
    // How many messages these polls catch does not matter, since the read after the joins collects
    // the remainder. Nothing is asserted in between, because leaving the test with an unjoined
    // thread would terminate the program.
    for (int polls = 0; polls < 5; ++polls) {
        const TKVDirectMessageArray some = read(bo);
        got.insert(got.end(), some.begin(), some.end());
    }
    fromAna.join();
    fromCy.join();
    ASSERT_EQ(failures, 0);
    const TKVDirectMessageArray rest = read(bo);
    got.insert(got.end(), rest.begin(), rest.end());

    ASSERT_EQ(got.size(), size_t(2 * kEach));
    // Holds the number expected next from each sender. Ana's messages must come as a0, a1, a2 and
    // so on, however cy's are mixed in between; a lost, repeated or swapped one breaks the count.
    std::map<int, int> next = {{ana.UserID, 0}, {cy.UserID, 0}};
    for (size_t i = 0; i < got.size(); ++i) {
        const TKVDirectMessage& m = got[i];
        // Checked before the map is indexed, since the index operator would quietly add an unknown
        // sender with number 0.
        ASSERT_EQ(next.count(m.SenderID), 1u) << m.SenderID;
        const QString prefix = m.SenderID == ana.UserID ? QStringLiteral("a") : QStringLiteral("c");
        EXPECT_EQ(m.Msg.toString(), prefix + QString::number(next[m.SenderID]++));
        // The sending times must not go backwards across both senders, nor from one read to the
        // next.
        if (i > 0) {
            EXPECT_LE(got[i - 1].TimeSent, m.TimeSent);
        }
    }
    EXPECT_EQ(next[ana.UserID], kEach);
    EXPECT_EQ(next[cy.UserID], kEach);
}

// Two agents of one user poll at once while messages come in: none is handed out twice.
TEST_F(PlatformMessages, RacingReadsOfOneReceiverNeverShareAMessage) {
    const TKVSessionInfo ana = login(QStringLiteral("ana"), kAnaPassword);
    // Two logins of the same user give two sessions with one user id, so both readers draw on the
    // same queue.
    const TKVSessionInfo bo1 = login(QStringLiteral("bo"), kBoPassword);
    const TKVSessionInfo bo2 = login(QStringLiteral("bo"), kBoPassword);
    constexpr int kCount = 300;
    std::atomic<bool> sent{false};
    std::atomic<int> failures{0};
    // Each reader appends to an array of its own, so no lock is needed; the main thread looks at
    // the arrays only after joining. The session is copied because the lambda's parameter does not
    // outlive the call.
    const auto reader = [&](const TKVSessionInfo& session, TKVDirectMessageArray& got) {
        return std::thread([&, session] {
            try {
                KVSoapServiceClient c(platform.serviceUrl());
                for (bool last = false; !last;) {
                    // The flag is taken before the request, not after. If it is already true, the
                    // last send is over and this read finds whatever is left. Taken afterwards, it
                    // could miss messages sent between the read and the check.
                    last = sent; // one more read after the last send
                    c.setOutboundHeader(session);
                    const TKVDirectMessageArray some = c.readPlatformMessages(session.UserID);
                    got.insert(got.end(), some.begin(), some.end());
                }
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    };
    TKVDirectMessageArray got1;
    TKVDirectMessageArray got2;
    std::thread reader1 = reader(bo1, got1);
    std::thread reader2 = reader(bo2, got2);
    QString sendFailure;
    // A failed send is only noted here, so that the flag below is still set and the readers come
    // to an end. An assertion at this place would leave the test with both threads running.
    try {
        KVSoapServiceClient c(platform.serviceUrl());
        for (int i = 0; i < kCount; ++i) {
            c.setOutboundHeader(ana);
            c.sendPlatformMessage(ana.UserID, kServer, bo1.UserID, QString::number(i));
        }
    } catch (const Exception& e) {
        sendFailure = e.message();
    }
    sent = true;
    reader1.join();
    reader2.join();
    ASSERT_EQ(sendFailure, QString());
    ASSERT_EQ(failures, 0);

    // Counts how often each number arrived in both arrays together: 0 means lost, 2 means handed
    // out twice.
    std::vector<int> seen(kCount, 0);
    for (const TKVDirectMessageArray* got : {&got1, &got2}) {
        // Order is checked for each reader alone, starting below the first number, 0. Gaps are
        // normal: one reader may get 0, 1, 4 while the other gets 2 and 3.
        int previous = -1;
        for (const TKVDirectMessage& m : *got) {
            bool ok = false;
            // The number is checked for range before it serves as an index into the counts.
            const int i = m.Msg.toString().toInt(&ok);
            ASSERT_TRUE(ok && i >= 0 && i < kCount) << m.Msg.toString().toStdString();
            EXPECT_LT(previous, i) << "each reader sees the messages in the order sent";
            previous = i;
            ++seen[size_t(i)];
        }
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(seen[size_t(i)], 1) << "message " << i;
    }
    EXPECT_TRUE(read(bo1).empty());
}

} // namespace
} // namespace kv::test

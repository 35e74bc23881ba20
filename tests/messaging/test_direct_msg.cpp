// Chat between two agents through the reference platform: the handshake, the lines on both
// sides, nothing lost or doubled while both poll and send in bursts, and texts that cannot go
// shown as such and never sent in another login.
#include "messaging/ChatAgent.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace kv::test {
namespace {

const QString kPassword = QStringLiteral("chat-Secret-4");

// A chat agent that records the conversations it was told of.
struct Agent : ChatAgent {
    Agent(const QString& platformUrl, const QString& user)
        : ChatAgent(platformUrl, user, kPassword) {
        chat->setOnNewConversation([this](QObject*, const TKVDirectMessage& m) {
            opened << QStringLiteral("%1 %2").arg(m.SenderID).arg(m.Msg.toString());
        });
    }
    // The texts of the conversation with peer, received ones marked "<", own ones ">".
    QStringList texts(int peer) {
        QStringList result;
        if (TConversation* c = chat->findConversation(peer)) {
            for (size_t i = 0; i < c->messages.size(); ++i) {
                const QString line = c->lines.at(qsizetype(i));
                result << (c->messages[i] ? u'<' : u'>') + line.mid(line.indexOf(u'>') + 2);
            }
        }
        return result;
    }

    // Logs the kernel in again, as user; the service keeps running meanwhile.
    bool logIn(const QString& user) {
        TKVSessionInfo& session = kernel->getSessionInfo();
        session.UserName = user;
        session.Pwd = kPassword;
        const bool loggedIn = kernel->login(kernel->getSettings().getServiceURL());
        kernel->setLoggedIn(loggedIn);
        return loggedIn;
    }
    bool idle() {
        return waitUntil([this] { return !chat->isBusy(); });
    }

    QStringList opened;
};

// The text of an own line that did not go out.
QString notDelivered(const QString& text, const QString& why) {
    return QStringLiteral(">%1  (not delivered: %2)").arg(text, why);
}

class Chat : public PlatformTest {
protected:
    void SetUp() override {
        for (const char* user : {"ann", "bob"}) {
            addUser(QString::fromLatin1(user), kPassword, chatUserArguments(user));
        }
        // Of another company: not among ann's and bob's online users.
        addUser(QStringLiteral("carl"), kPassword,
                {QStringLiteral("--company-id"), QStringLiteral("C2")});
        secrets << kPassword;
        ASSERT_TRUE(serve());
        ann = std::make_unique<Agent>(platform.url(), QStringLiteral("ann"));
        bob = std::make_unique<Agent>(platform.url(), QStringLiteral("bob"));
        for (Agent* a : {ann.get(), bob.get()}) {
            a->chat->refreshUsers();
            ASSERT_TRUE(waitUntil([a] { return a->chat->getUsers().recordCount() == 2; }));
        }
    }
    void TearDown() override {
        ann.reset();
        bob.reset();
        PlatformTest::TearDown();
    }
    // Both read until neither has anything under way.
    bool settle() {
        return waitUntil(
            [&] {
                if (ann->chat->isBusy() || bob->chat->isBusy()) {
                    return false;
                }
                ann->chat->readMessages();
                bob->chat->readMessages();
                QCoreApplication::processEvents();
                return !ann->chat->isBusy() && !bob->chat->isBusy();
            },
            30000);
    }
    // Opens the conversation ann asks bob for, on both sides.
    void handshake() {
        ann->chat->requestSession(bob->id());
        ASSERT_TRUE(settle());
        ASSERT_TRUE(settle());
        ASSERT_NE(ann->chat->findConversation(bob->id()), nullptr);
    }

    // Ends ann's login on the platform behind her agent's back, as an expiry would.
    void endAnnsLoginOnThePlatform() {
        ASSERT_TRUE(ask("Logoff", ann->kernel->getSessionInfo().SessionID));
    }

    std::unique_ptr<Agent> ann;
    std::unique_ptr<Agent> bob;
};

TEST_F(Chat, AHandshakeOpensTheConversationAndTheFirstMessageShowsOnBothSides) {
    handshake();
    EXPECT_EQ(ann->opened, QStringList(QStringLiteral("%1 Opening Session").arg(bob->id())));
    EXPECT_TRUE(ann->texts(bob->id()).isEmpty()) << "opened without a line";
    EXPECT_EQ(bob->chat->findConversation(ann->id()), nullptr)
        << "the answering side opens with the first message";

    ann->chat->sendMessage(bob->id(), QStringLiteral("hello <b>bob</b>"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ann->texts(bob->id()), QStringList(QStringLiteral(">hello <b>bob</b>")));
    EXPECT_EQ(bob->texts(ann->id()), QStringList(QStringLiteral("<hello <b>bob</b>")))
        << "a peer's first message is its conversation's first line";
    const QString line = bob->chat->findConversation(ann->id())->lines.first();
    EXPECT_TRUE(line.contains(QStringLiteral("] ANN Test> hello"))) << line.toStdString();
    EXPECT_TRUE(ann->questions.shown.isEmpty() && bob->questions.shown.isEmpty());
}

TEST_F(Chat, FiveHundredMessagesInBurstsArriveOnceAndInOrder) {
    handshake();
    QStringList fromAnn;
    QStringList fromBob;
    for (int burst = 0; burst < 25; ++burst) {
        for (int i = 0; i < 10; ++i) {
            const QString a = QStringLiteral("a-%1").arg(burst * 10 + i);
            const QString b = QStringLiteral("b-%1").arg(burst * 10 + i);
            ann->chat->sendMessage(bob->id(), a);
            bob->chat->sendMessage(ann->id(), b);
            fromAnn << a;
            fromBob << b;
            // Both poll while they send: reads and sends meet.
            if (i % 3 == 0) {
                ann->chat->readMessages();
                bob->chat->readMessages();
            }
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(settle());
    ASSERT_TRUE(settle());
    QStringList annReceived;
    QStringList annSent;
    for (const QString& t : ann->texts(bob->id())) {
        (t.startsWith(u'<') ? annReceived : annSent) << t.mid(1);
    }
    QStringList bobReceived;
    QStringList bobSent;
    for (const QString& t : bob->texts(ann->id())) {
        (t.startsWith(u'<') ? bobReceived : bobSent) << t.mid(1);
    }
    EXPECT_EQ(bobReceived, fromAnn);
    EXPECT_EQ(annReceived, fromBob);
    EXPECT_EQ(annSent, fromAnn);
    // Bob's own lines show from the moment ann's first message opened his side.
    ASSERT_FALSE(bobSent.isEmpty());
    EXPECT_EQ(fromBob.mid(fromBob.size() - bobSent.size()), bobSent);
}

TEST_F(Chat, CommandsCountOnlyFromTheirOwnSenderAndTheExactPrefix) {
    // Forged or malformed: ignored, nothing shown, nothing answered.
    for (const QString& text :
         {QStringLiteral("?CMD_REQ_SESSION&999"), QStringLiteral("?CMD_REQ_SESSION&x"),
          QStringLiteral("?CMD_ACK_SESSION&%1").arg(ann->id())}) {
        bob->chat->sendMessage(ann->id(), text);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(ann->chat->findConversation(bob->id()), nullptr);
    EXPECT_EQ(bob->chat->findConversation(ann->id()), nullptr) << "no answer came back";

    // The command name in any letter case after the exact prefix is a command; another prefix
    // is a chat line.
    bob->chat->sendMessage(ann->id(), QStringLiteral("?CMD_ack_session&%1").arg(bob->id()));
    ASSERT_TRUE(settle());
    ASSERT_NE(ann->chat->findConversation(bob->id()), nullptr);
    EXPECT_TRUE(ann->texts(bob->id()).isEmpty());
    bob->chat->sendMessage(ann->id(), QStringLiteral("?cmd_ack_session&%1").arg(bob->id()));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ann->texts(bob->id()),
              QStringList(QStringLiteral("<?cmd_ack_session&%1").arg(bob->id())));
}

TEST_F(Chat, HandshakesCountOnlyFromTheUsersOfTheList) {
    // Dave joins ann's company after her list was loaded; carl is of another company, and his
    // texts reach her only through a platform that passes on anything (planted in its store).
    addUser(QStringLiteral("dave"), kPassword, chatUserArguments("dave"));
    Agent dave(platform.url(), QStringLiteral("dave"));
    dave.chat->refreshUsers();
    ASSERT_TRUE(waitUntil([&] { return dave.chat->getUsers().recordCount() == 3; }));
    const int carl = store().findUser(QStringLiteral("carl"))->id;
    const auto plant = [&](int sender, const QString& text) {
        platform::PlatformStore db = store();
        db.withDatabase([&](platform::SqliteDatabase& d) {
            platform::SqliteStatement(d, "INSERT INTO messages (sent_at, sender_id, receiver_id, "
                                         "text) VALUES (?, ?, ?, ?)")
                .bind(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                .bind(sender)
                .bind(ann->id())
                .bind(text)
                .run();
        });
    };
    const auto sendsOfAnn = [&] {
        int sends = 0;
        for (const platform::CallRecord& c : store().calls()) {
            sends += c.userId == ann->id() && c.operation == u"sendPlatformMessage" ? 1 : 0;
        }
        return sends;
    };
    const struct {
        const char* name;
        std::function<void()> send;
    } cases[] = {
        {"a request of a user not yet listed",
         [&] {
             dave.chat->requestSession(ann->id());
         }},
        {"an acknowledgement of a user not yet listed",
         [&] {
             dave.chat->sendMessage(ann->id(),
                                    QStringLiteral("?CMD_ACK_SESSION&%1").arg(dave.id()));
         }},
        {"a request of another company's user",
         [&] {
             plant(carl, QStringLiteral("?CMD_REQ_SESSION&%1").arg(carl));
         }},
        {"an acknowledgement of another company's user",
         [&] {
             plant(carl, QStringLiteral("?CMD_ACK_SESSION&%1").arg(carl));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        ASSERT_TRUE(dave.idle());
        ann->chat->readMessages();
        ASSERT_TRUE(ann->idle());
        EXPECT_TRUE(ann->opened.isEmpty()) << ann->opened.join(u'\n').toStdString();
        EXPECT_EQ(sendsOfAnn(), 0) << "ann answered";
    }
    // Once her list has him, dave's request is answered and opens his side.
    ann->chat->refreshUsers();
    ASSERT_TRUE(waitUntil([&] { return ann->chat->getUsers().recordCount() == 3; }));
    dave.chat->requestSession(ann->id());
    ASSERT_TRUE(dave.idle());
    ann->chat->readMessages();
    ASSERT_TRUE(ann->idle());
    EXPECT_EQ(sendsOfAnn(), 1);
    dave.chat->readMessages();
    ASSERT_TRUE(dave.idle());
    EXPECT_EQ(dave.opened, QStringList(QStringLiteral("%1 Opening Session").arg(ann->id())));
}

TEST_F(Chat, AFailingWindowLosesNoLaterLineAndTheServiceGoesOn) {
    handshake();
    int shown = 0;
    ann->chat->setOnMessageReceived([&](QObject*, const TKVDirectMessage& m) {
        ++shown;
        if (m.Msg.toString() == u"boom") {
            throw EOSError(QStringLiteral("the window failed"));
        }
    });
    for (const char* text : {"one", "boom", "three"}) {
        bob->chat->sendMessage(ann->id(), QString::fromLatin1(text));
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(ann->texts(bob->id()).filter(QRegularExpression(QStringLiteral("^<"))).size(), 3);
    ASSERT_TRUE(waitUntil([&] { return !ann->questions.shown.isEmpty(); }));
    EXPECT_TRUE(ann->questions.shown.first().contains(QStringLiteral("the window failed")));

    // A send asked for while a read is under way waits for it, and goes.
    ann->chat->readMessages();
    ann->chat->sendMessage(bob->id(), QStringLiteral("after the read"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(bob->texts(ann->id()).contains(QStringLiteral("<after the read")));
}

TEST_F(Chat, AUsersReloadNeverOverlapsTheOneInFlight) {
    TdmDIRECTMSG& chat = *ann->chat;
    chat.refreshUsers();
    chat.refreshUsers();
    chat.startTimers();
    EXPECT_EQ(chat.RunningOpens().size(), 1u);
    EXPECT_FALSE(chat.refreshTimer.isActive() && chat.OpenCount() == 0);
    ASSERT_TRUE(waitUntil([&] { return chat.OpenCount() == 0; }));
    EXPECT_TRUE(chat.refreshTimer.isActive()) << "the next reload is 30 s after this one";
    chat.stopTimers();

    QString name = QStringLiteral("unchanged");
    chat.getUserName(bob->id(), name);
    EXPECT_EQ(name, QStringLiteral("BOB Test"));
    chat.getUserName(-1, name);
    EXPECT_EQ(name, QStringLiteral("SYSTEM"));
    name = QStringLiteral("unchanged");
    chat.getUserName(424242, name);
    EXPECT_EQ(name, QStringLiteral("unchanged"));
}

TEST_F(Chat, ATextThePlatformRefusesShowsAsNotDeliveredAndTheReadAfterItStillHappens) {
    handshake();
    ann->chat->stopTimers(); // only the read after the send brings bob's texts
    int changes = 0;
    ann->chat->setOnConversationChanged([&](QObject*) { ++changes; });
    const struct {
        QString text;
        QString why;
    } cases[] = {
        {QString(), QStringLiteral("The message text is empty")},
        {QString(4001, u'x'), QStringLiteral("The message text is longer than 4000 characters")},
    };
    for (const auto& c : cases) {
        bob->chat->sendMessage(ann->id(), QStringLiteral("ping"));
        ASSERT_TRUE(bob->idle());
        changes = 0;
        ann->chat->sendMessage(bob->id(), c.text);
        // No read asked for: the one after the send brings bob's text.
        ASSERT_TRUE(ann->idle());
        const QStringList texts = ann->texts(bob->id());
        ASSERT_GE(texts.size(), 2);
        EXPECT_EQ(texts.at(texts.size() - 2), notDelivered(c.text, c.why));
        EXPECT_EQ(texts.last(), QStringLiteral("<ping"));
        EXPECT_EQ(changes, 1);
    }
    ann->chat->sendMessage(bob->id(), QStringLiteral("delivered"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ann->texts(bob->id()).last(), QStringLiteral(">delivered"));
    EXPECT_EQ(bob->texts(ann->id()), QStringList(QStringLiteral("<delivered")));
}

TEST_F(Chat, TextsWhoseLoginEndedShowAsNotDeliveredAndSendsGoAgainAfterTheNextLogin) {
    handshake();
    int changes = 0;
    ann->chat->setOnConversationChanged([&](QObject*) { ++changes; });
    // The first is under way, the others wait behind it.
    for (const char* text : {"one", "two", "three"}) {
        ann->chat->sendMessage(bob->id(), QString::fromLatin1(text));
    }
    endAnnsLoginOnThePlatform();
    ASSERT_TRUE(ann->idle());
    const QString gone = QStringLiteral("you are not logged in");
    EXPECT_EQ(ann->texts(bob->id()),
              QStringList({notDelivered(QStringLiteral("one"),
                                        QStringLiteral("Session expired or invalid")),
                           notDelivered(QStringLiteral("two"), gone),
                           notDelivered(QStringLiteral("three"), gone)}));
    EXPECT_EQ(changes, 3);

    ASSERT_TRUE(ann->logIn(QStringLiteral("ann")));
    ann->chat->sendMessage(bob->id(), QStringLiteral("four"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ann->texts(bob->id()).last(), QStringLiteral(">four"));
    EXPECT_EQ(bob->texts(ann->id()), QStringList(QStringLiteral("<four")));
}

TEST_F(Chat, NoTextTypedBeforeALogoutGoesOutInTheNextLogin) {
    handshake();
    const int annId = ann->id();
    // Another user next, then ann again: neither login sends what was typed before it.
    for (const QString& next : {QStringLiteral("carl"), QStringLiteral("ann")}) {
        SCOPED_TRACE(next.toStdString());
        const qsizetype before = ann->texts(bob->id()).size();
        ann->chat->sendMessage(bob->id(), QStringLiteral("under way"));
        ann->chat->sendMessage(bob->id(), QStringLiteral("waiting"));
        ASSERT_TRUE(ann->kernel->logoff(QString()));
        ann->chat->sendMessage(bob->id(), QStringLiteral("logged out"));
        ASSERT_TRUE(ann->logIn(next));
        ASSERT_TRUE(settle());
        // The text typed while logged out shows at once, before those under way.
        EXPECT_EQ(ann->texts(bob->id()).mid(before),
                  QStringList({notDelivered(QStringLiteral("logged out"),
                                            QStringLiteral("you are not logged in")),
                               notDelivered(QStringLiteral("under way"),
                                            QStringLiteral("Session expired or invalid")),
                               notDelivered(QStringLiteral("waiting"),
                                            QStringLiteral("typed in an earlier login"))}));
        EXPECT_TRUE(bob->chat->getConversations().empty()) << "bob was sent something";
    }
    ASSERT_EQ(ann->id(), annId);
    ann->chat->sendMessage(bob->id(), QStringLiteral("fresh"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(bob->texts(ann->id()), QStringList(QStringLiteral("<fresh")));
    EXPECT_EQ(bob->chat->getConversations().size(), 1u);
}

TEST_F(Chat, AReadPutOffBehindASendNeverHoldsUpLaterSends) {
    handshake();
    // Only the test reads: a poll would start a read and hide a stuck flag.
    ann->chat->stopTimers();
    for (const bool textWaiting : {false, true}) {
        SCOPED_TRACE(textWaiting ? "a text waiting" : "no text waiting");
        const qsizetype before = ann->texts(bob->id()).size();
        ann->chat->sendMessage(bob->id(), QStringLiteral("under way"));
        if (textWaiting) {
            ann->chat->sendMessage(bob->id(), QStringLiteral("waiting"));
        }
        ann->chat->readMessages(); // put off until the send is done
        endAnnsLoginOnThePlatform();
        ASSERT_TRUE(ann->idle());
        EXPECT_EQ(ann->texts(bob->id()).size(), before + (textWaiting ? 2 : 1));

        ASSERT_TRUE(ann->logIn(QStringLiteral("ann")));
        const QString text = QStringLiteral("after %1").arg(textWaiting);
        ann->chat->sendMessage(bob->id(), text);
        ASSERT_TRUE(settle());
        EXPECT_EQ(bob->texts(ann->id()).last(), u'<' + text);
    }
    EXPECT_EQ(bob->texts(ann->id()),
              QStringList({QStringLiteral("<after 0"), QStringLiteral("<after 1")}));
}

} // namespace
} // namespace kv::test

// The chat windows of an agent (ann) on the offscreen platform, talking through a real
// platform with two other agents (bob, and dan, who is also the one who goes offline).
#include "messaging/ChatAgent.h"
#include "support/QtPrinters.h"
#include "ui/ToolWindows.h"
#include "ui/chat/FDirectMsg.h"
#include "ui/chat/FOnlineUsers.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for positions, sizes and colours.
static void PrintTo(const QPoint& point, std::ostream* os) {
    *os << '(' << point.x() << ", " << point.y() << ')';
}
static void PrintTo(const QSize& size, std::ostream* os) {
    *os << size.width() << 'x' << size.height();
}
static void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name().toStdString();
}

namespace kv::test {
namespace {

// One password serves all three accounts: SetUp() creates the users with it and Agent logs on with
// it, so the two cannot drift apart.
const QString kPassword = QStringLiteral("chat-Windows-7");
// The area starts at y = 30, not at the screen's origin, so a window that ignored the work area
// and opened at (0, 0) would fail the position check.
const QRect kWorkArea(0, 30, 800, 570);

// Fixes the password, so a test names just the platform and the user.
struct Agent : ChatAgent {
    Agent(const QString& platformUrl, const QString& user)
        : ChatAgent(platformUrl, user, kPassword) {}
};

// Looks a child up by its object name. EXPECT is used because ASSERT needs a void function, so a
// missing child is recorded and null comes back: callers check the pointer before they use it.
template <typename T> T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Returns copies of the texts, so a list taken earlier can be compared with the widget after it
// has changed.
QStringList itemTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->item(i)->text();
    }
    return texts;
}

// The grid's rows as "<status tooltip>|<first name>|<last name>".
QStringList gridRows(const QTableView* grid) {
    const QAbstractItemModel* model = grid->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        // Column 0 shows an image and has no display text, so its tooltip stands in for the
        // status; the loop below therefore starts at column 1.
        cells << model->index(r, 0).data(Qt::ToolTipRole).toString();
        for (int c = 1; c < model->columnCount(); ++c) {
            cells << model->index(r, c).data().toString();
        }
        rows << cells.join(u'|');
    }
    return rows;
}

// Where a screenshot goes: beside the test program, in the build folder.
QString screenshotPath(const char* name) {
    return QCoreApplication::applicationDirPath() + u'/' + QString::fromLatin1(name);
}

// Starts a platform with three users and one logged-on agent for each, and puts the chat windows
// on ann's side alone. What bob and dan do is thus seen in ann's windows just as it reaches her
// chat service.
class ChatWindows : public PlatformTest {
protected:
    void SetUp() override {
        // The provider is shared by all forms, not owned by one window, so it is set before the
        // windows exist and taken back in TearDown().
        TfrmKVCustomBaseForm::setWorkAreaProvider([] { return kWorkArea; });
        // dan first: the lowest user id, so that sorting, not the platform's order, puts
        // him last once he is offline.
        for (const char* user : {"dan", "ann", "bob"}) {
            addUser(QString::fromLatin1(user), kPassword, chatUserArguments(user));
        }
        secrets << kPassword;
        ASSERT_TRUE(serve());
        ann = std::make_unique<Agent>(platform.url(), QStringLiteral("ann"));
        bob = std::make_unique<Agent>(platform.url(), QStringLiteral("bob"));
        dan = std::make_unique<Agent>(platform.url(), QStringLiteral("dan"));
        // The windows work on ann's chat object by reference, so they are made after her and have
        // to go before her.
        windows = std::make_unique<TToolWindows>(*ann->chat);
        for (Agent* a : {ann.get(), bob.get(), dan.get()}) {
            a->chat->refreshUsers();
            // Each agent must know all three users, itself included, before a test starts;
            // otherwise the first look at the grid would depend on timing.
            ASSERT_TRUE(waitUntil([a] { return a->chat->getUsers().recordCount() == 3; }));
        }
    }
    void TearDown() override {
        // Goes first, while the chat service it refers to is still alive.
        windows.reset();
        // TearDown() runs even when an ASSERT ended SetUp() early, and ann is null if the platform
        // did not start.
        if (ann) {
            EXPECT_EQ(ann->questions.shown, QStringList()) << "nothing failed on ann's side";
        }
        ann.reset();
        bob.reset();
        dan.reset();
        // An empty function removes this fixture's work area, so that tests run later in the same
        // process do not inherit it.
        TfrmKVCustomBaseForm::setWorkAreaProvider({});
        // The base class comes last, after the agents that talk to its platform are gone.
        PlatformTest::TearDown();
    }
    // Everybody reads until nobody has anything under way.
    bool settle() {
        const auto busy = [&] {
            return ann->chat->isBusy() || bob->chat->isBusy() || dan->chat->isBusy();
        };
        return waitUntil(
            [&] {
                // While somebody is busy no further reading is started; waitUntil() simply calls
                // again later.
                if (busy()) {
                    return false;
                }
                for (Agent* a : {ann.get(), bob.get(), dan.get()}) {
                    a->chat->readMessages();
                }
                QCoreApplication::processEvents();
                // Reading may itself start work, so the state is asked again after a round of
                // events. Success takes a pass in which all three were idle before the reads and
                // still are after them.
                return !busy();
            },
            30000);
    }
    // Sends text from one agent to another and lets everybody read it.
    void say(Agent& from, const Agent& to, const QString& text) {
        from.chat->sendMessage(to.id(), text);
        // A failing ASSERT leaves just this helper; the calling test goes on with its next line.
        ASSERT_TRUE(settle());
    }

    // Members are destroyed in reverse order, so with ann declared before windows the windows go
    // first even without the explicit resets in TearDown().
    std::unique_ptr<Agent> ann;
    std::unique_ptr<TToolWindows> windows;
    std::unique_ptr<Agent> bob;
    std::unique_ptr<Agent> dan;
};

// Checks what a user or a screen reader finds before any message has been exchanged, and that
// asking again for a window gives the same object.
TEST_F(ChatWindows, TheWindowsHaveTheirCaptionsSizesAndAccessibleNames) {
    windows->ensureMessageWindow();
    windows->showOnlineUsers();
    TfrmDIRECTMSG* messages = windows->messageWindow();
    TfrmONLINEUSERS* users = windows->onlineUsersWindow();
    ASSERT_NE(messages, nullptr);
    ASSERT_NE(users, nullptr);
    EXPECT_FALSE(messages->isVisible()) << "shown by the first conversation, not before";
    EXPECT_TRUE(users->isVisible());
    EXPECT_EQ(messages->size(), QSize(530, 304));
    EXPECT_EQ(users->size(), QSize(332, 482));
    EXPECT_TRUE(users->windowFlags().testFlag(Qt::Tool));

    // Pairs a widget with the accessible name it must have, so that windows and controls go
    // through one loop.
    struct Named {
        QWidget* widget;
        QString name;
    };
    const Named named[] = {
        {messages, QStringLiteral("Direct Messages")},
        {child<QTabBar>(messages, "tcMESSAGEQS"), QStringLiteral("Conversations")},
        {child<QListWidget>(messages, "lbDirectMsg"), QStringLiteral("Messages")},
        {child<QGroupBox>(messages, "gbEditor"), QStringLiteral("Type your message here...")},
        {child<QLineEdit>(messages, "edSendMsg"), QStringLiteral("Message")},
        {users, QStringLiteral("Online users")},
        {child<QToolButton>(users, "btnSendMessage"), QStringLiteral("Send message...")},
        {child<QTableView>(users, "grid"), QStringLiteral("Users")},
    };
    for (const Named& n : named) {
        // child() may have put a null pointer into the table, and the next line would dereference
        // it.
        ASSERT_NE(n.widget, nullptr) << n.name.toStdString();
        EXPECT_EQ(n.widget->accessibleName(), n.name) << n.widget->objectName().toStdString();
    }
    EXPECT_EQ(messages->windowTitle(), QStringLiteral("Direct Messages"));
    EXPECT_EQ(users->windowTitle(), QStringLiteral("Online users"));
    EXPECT_EQ(child<QTabBar>(messages, "tcMESSAGEQS")->count(), 0);
    EXPECT_EQ(child<QToolButton>(users, "btnSendMessage")->text(),
              QStringLiteral("Send message..."));

    // One window each for the program, however often asked for.
    windows->ensureMessageWindow();
    windows->showOnlineUsers();
    EXPECT_EQ(windows->messageWindow(), messages);
    EXPECT_EQ(windows->onlineUsersWindow(), users);
    windows->closeOnlineUsers();
    EXPECT_FALSE(users->isVisible());
    EXPECT_EQ(windows->onlineUsersWindow(), users) << "closing only hides";
}

// Follows the users window through a whole session: the first fill, a click with nothing selected,
// a reload that moves rows, and a message sent to the selected user.
TEST_F(ChatWindows, OnlineUsersListsOnlineFirstAndSendMessageOpensAConversation) {
    windows->ensureMessageWindow();
    TfrmDIRECTMSG* messages = windows->messageWindow();
    ASSERT_NE(messages, nullptr);
    auto* tabs = child<QTabBar>(messages, "tcMESSAGEQS");

    windows->showOnlineUsers();
    TfrmONLINEUSERS* users = windows->onlineUsersWindow();
    ASSERT_NE(users, nullptr);
    // The position is compared only once firstPaint() has turned false, so the check does not run
    // ahead of the window's first painting.
    ASSERT_TRUE(waitUntil([users] { return !users->firstPaint(); }));
    EXPECT_EQ(users->frameGeometry().topLeft(), kWorkArea.topLeft());
    auto* grid = child<QTableView>(users, "grid");
    auto* button = child<QToolButton>(users, "btnSendMessage");
    // child() only records a missing widget, so the test has to stop here before using either
    // pointer.
    ASSERT_TRUE(grid && button);
    QAbstractItemModel* model = grid->model();
    // Fails the test on any unclean reset or change while the users are reloaded.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model->columnCount(), 3);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c) {
        headers << model->headerData(c, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Status"), QStringLiteral("First name"),
                                    QStringLiteral("Last name")}));
    // All three are online, so status does not separate them and dan comes first; the same grid is
    // read again below once he is offline.
    EXPECT_EQ(gridRows(grid),
              (QStringList{QStringLiteral("Online|DAN|Test"), QStringLiteral("Online|ANN|Test"),
                           QStringLiteral("Online|BOB|Test")}));
    const QModelIndex status = model->index(0, 0);
    EXPECT_TRUE(status.data().toString().isEmpty()) << "an image, not a number";
    EXPECT_FALSE(status.data(Qt::DecorationRole).value<QPixmap>().isNull());

    // No row: nothing is asked.
    grid->setCurrentIndex(QModelIndex());
    // 0 is the answer when no row is current.
    EXPECT_EQ(users->selectedUserID(), 0);
    QTest::mouseClick(button, Qt::LeftButton);
    // Asked straight after the click, before settle() could let a started request finish
    // unnoticed.
    EXPECT_FALSE(ann->chat->isBusy()) << "nothing sent";
    ASSERT_TRUE(settle());
    // Looks from the other side too: bob, who would have been a possible receiver, knows of no
    // conversation with ann.
    EXPECT_EQ(bob->chat->findConversation(ann->id()), nullptr);
    EXPECT_FALSE(messages->isVisible());

    // bob's row, then dan goes offline and ann's users are reloaded: dan moves to the end and
    // bob stays selected though his row moved.
    const QModelIndex bobsCell = model->index(2, 1);
    // The click goes to the viewport because visualRect() gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(bobsCell).center());
    EXPECT_EQ(users->selectedUserID(), bob->id());
    ASSERT_TRUE(dan->kernel->logoff(QString()));
    ann->chat->refreshUsers();
    // Waits for the reload to end, so that the rows are not read halfway through it.
    ASSERT_TRUE(waitUntil([&] { return ann->chat->OpenCount() == 0; }));
    EXPECT_EQ(gridRows(grid),
              (QStringList{QStringLiteral("Online|ANN|Test"), QStringLiteral("Online|BOB|Test"),
                           QStringLiteral("Offline|DAN|Test")}));
    // bob stood in row 2; dan leaving row 0 for the end moves him up to row 1. An unchanged row
    // number would now point at dan.
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_EQ(users->selectedUserID(), bob->id());
    // Compared as images because QPixmap has no equality operator. Row 2 is dan, offline; row 0 is
    // ann, online.
    EXPECT_NE(model->index(2, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              model->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage())
        << "offline looks other than online";

    // Send message: the handshake runs, and ann's message window opens a tab for bob.
    QTest::mouseClick(button, Qt::LeftButton);
    // Settled twice, so that whatever the first round sets off has been read as well before the
    // result is checked.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(settle());
    ASSERT_NE(ann->chat->findConversation(bob->id()), nullptr);
    EXPECT_TRUE(messages->isVisible());
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("BOB Test"));

    // save() returns false if the file cannot be written, so the screenshot is a check of its own.
    EXPECT_TRUE(users->grab().save(screenshotPath("chat-online-users.png")));
}

// Runs one growing exchange through the message window, so later counts build on earlier lines:
// bob's conversation reaches three lines and dan's two before the window is closed, and one more
// line reaches bob's after it is destroyed.
TEST_F(ChatWindows, TheMessageWindowShowsSendsHighlightsAndSwitchesConversations) {
    windows->ensureMessageWindow();
    TfrmDIRECTMSG* window = windows->messageWindow();
    ASSERT_NE(window, nullptr);
    auto* tabs = child<QTabBar>(window, "tcMESSAGEQS");
    auto* list = child<QListWidget>(window, "lbDirectMsg");
    auto* edit = child<QLineEdit>(window, "edSendMsg");
    ASSERT_TRUE(tabs && list && edit);

    // bob's first message opens the conversation: a tab, shown at once.
    say(*bob, *ann, QStringLiteral("hi ann"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("BOB Test"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    ASSERT_EQ(list->count(), 1);
    // Just the end is compared, since the part of the line before the closing bracket is not fixed
    // by the test.
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("] BOB Test> hi ann")))
        << list->item(0)->text().toStdString();

    // Typed and sent with Enter: listed once the service has sent it.
    QTest::keyClicks(edit, QStringLiteral("hello bob"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The box is emptied at once, although the line is listed only after the send; these checks
    // stand before settle() for that reason.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(ann->chat->isBusy());
    EXPECT_EQ(list->count(), 1) << "not before the send is done";
    ASSERT_TRUE(settle());
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(1)->text().endsWith(QStringLiteral("] ANN Test> hello bob")));
    EXPECT_EQ(list->currentRow(), 1);

    // bob's answer, markup and all, is listed as the text it is, newest selected; his tab is
    // marked.
    say(*bob, *ann, QStringLiteral("<b>x</b> <img src=\"file:///etc/passwd\">"));
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(2)->text().endsWith(
        QStringLiteral("] BOB Test> <b>x</b> <img src=\"file:///etc/passwd\">")))
        << list->item(2)->text().toStdString();
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_TRUE(list->item(2)->isSelected());
    // The mark is set even though tab 0 is the current one.
    EXPECT_EQ(tabs->tabTextColor(0), TfrmDIRECTMSG::kHighlightColor);

    // dan, a second peer: a tab of his own, while bob's conversation stays on screen.
    const QStringList bobsLines = itemTexts(list);
    say(*dan, *ann, QStringLiteral("hi from dan"));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("DAN Test"));
    // An invalid colour means that no text colour was set for the tab. The second message, to a
    // conversation that already exists, is what sets it.
    EXPECT_FALSE(tabs->tabTextColor(1).isValid()) << "a new conversation is not a mark";
    say(*dan, *ann, QStringLiteral("are you there?"));
    EXPECT_EQ(tabs->tabTextColor(1), TfrmDIRECTMSG::kHighlightColor);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(itemTexts(list), bobsLines);

    // Another tab shows its own conversation.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral("] DAN Test> hi from dan")));
    EXPECT_TRUE(list->item(1)->text().endsWith(QStringLiteral("] DAN Test> are you there?")));
    EXPECT_EQ(list->currentRow(), 1);

    // Enter on an empty line sends nothing.
    ASSERT_TRUE(edit->text().isEmpty());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(ann->chat->isBusy());
    ASSERT_TRUE(settle());
    // Still dan's two messages: had the empty line been sent, settle() would have let it arrive as
    // a third.
    EXPECT_EQ(ann->chat->findConversation(dan->id())->lines.size(), 2);

    EXPECT_TRUE(window->grab().save(screenshotPath("chat-direct-messages.png")));

    // Closing hides; the window and its events stay until it is destroyed.
    window->close();
    EXPECT_FALSE(window->isVisible());
    windows->ensureMessageWindow();
    EXPECT_EQ(windows->messageWindow(), window);
    // The hidden window still listens, so a message that arrives after closing can be handled.
    EXPECT_TRUE(bool(ann->chat->getOnConversationChanged()));
    // Destroys the window, so window, tabs, list and edit must not be used below. The handler has
    // to be gone with it, or the next message would call into a destroyed object.
    windows.reset();
    EXPECT_FALSE(bool(ann->chat->getOnConversationChanged()));
    // Lines that arrive now reach the service alone.
    say(*bob, *ann, QStringLiteral("anyone?"));
    // The four lines are "hi ann", "hello bob", the markup line and "anyone?".
    EXPECT_EQ(ann->chat->findConversation(bob->id())->lines.size(), 4);
}

// Covers the window before there is a tab, when typed text has no receiver.
TEST_F(ChatWindows, EnterWithoutAConversationSendsNothing) {
    windows->ensureMessageWindow();
    TfrmDIRECTMSG* window = windows->messageWindow();
    ASSERT_NE(window, nullptr);
    // Shown by hand, because here no conversation does it.
    window->show();
    auto* edit = child<QLineEdit>(window, "edSendMsg");
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("to nobody"));
    // The keypad's Enter and the main Return are different key codes, so both are tried.
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(ann->chat->isBusy());
    EXPECT_EQ(edit->text(), QStringLiteral("to nobody")) << "kept for when there is a peer";
    ASSERT_TRUE(settle());
    // No conversation may have been created as a side effect either.
    EXPECT_TRUE(ann->chat->getConversations().empty());
}

} // namespace
} // namespace kv::test

// The error dialog on Qt's offscreen platform: its pages, texts and the one "Send Report".
#include "common/Exceptions.h"
#include "kernel/UserQuestions.h"
#include "support/Wait.h"
#include "ui/FKVException.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace kv {
namespace {

using test::waitUntil;

// Plays the user for the dialog. Questions and messages land in one list in the order they come,
// without their kind, and a yes/no question is answered No.
class RecordingQuestions : public IUserQuestions {
public:
    QStringList messages;
    bool askYesNo(QuestionKind, const QString& text) override {
        messages << text;
        return false;
    }
    void inform(const QString& text) override { messages << text; }
    void showMessage(const QString& text) override { messages << text; }
};

// Finds a control by object name and type. A miss is recorded as a failure, yet null is still
// returned: gtest's ASSERT macros cannot be used in a function that returns a value.
template <typename T> T* part(QWidget& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Owns the dialog and all it works on. The member order matters: record, lines and questions are
// handed to the dialog's constructor, so they are declared before it and are destroyed after it.
class ErrorDialogTest : public ::testing::Test {
protected:
    ErrorDialogTest()
        : record{QStringLiteral("EOSError"), QStringLiteral("Disk full\nwhile saving")},
          lines{QStringLiteral("An Exception has occured!"), QStringLiteral("Class : EOSError")},
          dialog(
              record, lines,
              [this](const TKVException& r, QStringList& l) {
                  // Read while the click is still being handled, so this is the text shown during
                  // the attempt, before its outcome can replace it.
                  statusWhileSending << dialog.statusText();
                  // Noted before the failure runs, so attempts that fail are counted in sent too.
                  sent << r.Message;
                  // Compares addresses, not contents: a copy with the same lines would fail here.
                  EXPECT_EQ(&l, &lines) << "the caller's list, which the mail may add to";
                  if (failure) {
                      failure();
                  }
              },
              questions) {}

    void SetUp() override {
        dialog.show();
        // A child widget counts as visible only when its window is shown, so the checks on the
        // report button depend on this wait.
        ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
        pages = part<QTabWidget>(dialog, "pcEXCEPTION");
        details = part<QWidget>(dialog, "tsDETAILS");
        report = part<QPushButton>(dialog, "btnReport");
    }

    void showPage(const char* name) { pages->setCurrentWidget(part<QWidget>(dialog, name)); }

    TKVException record;
    QStringList lines;
    QStringList sent;
    QStringList statusWhileSending;
    // Empty for a sending that succeeds; otherwise called by the send callback to throw through
    // the dialog's click handling.
    std::function<void()> failure;
    RecordingQuestions questions;
    TfrmKVException dialog;
    QTabWidget* pages = nullptr;
    QWidget* details = nullptr;
    QPushButton* report = nullptr;
};

TEST_F(ErrorDialogTest, ShowsTheFailureInItsCaptionPagesAndStatus) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Debugging Assistant - EOSError"));
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Exception."));
    // Called only for the check inside part that the status bar exists under this name.
    part<QStatusBar>(dialog, "status");
    EXPECT_EQ(pages->currentWidget(), part<QWidget>(dialog, "tsMESSAGE"));
    EXPECT_EQ(pages->tabPosition(), QTabWidget::East);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Message"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Details"));
    EXPECT_EQ(part<QPlainTextEdit>(dialog, "mmoMESSAGE")->toPlainText(),
              QStringLiteral("Disk full\nwhile saving"));
    EXPECT_EQ(part<QPlainTextEdit>(dialog, "mmoException")->toPlainText(),
              QStringLiteral("An Exception has occured!\nClass : EOSError"));
    EXPECT_EQ(part<QPushButton>(dialog, "btnOK")->text(), QStringLiteral("Continue"));
    EXPECT_EQ(report->text(), QStringLiteral("Send Report"));
}

TEST_F(ErrorDialogTest, SendReportIsVisibleOnlyOnDetails) {
    // Each page is entered twice, so hiding the button again and showing it a second time are
    // covered as well as the first change.
    const struct {
        const char* page;
        bool visible;
    } steps[] = {
        {"tsMESSAGE", false}, {"tsDETAILS", true}, {"tsMESSAGE", false}, {"tsDETAILS", true}};
    EXPECT_FALSE(report->isVisible()) << "at first";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        showPage(step.page);
        EXPECT_EQ(report->isVisible(), step.visible);
    }
}

TEST_F(ErrorDialogTest, AReportIsSentOnce) {
    showPage("tsDETAILS");
    // click() emits its signal before it returns, so the results can be checked without waiting.
    report->click();
    EXPECT_EQ(sent, QStringList{QStringLiteral("Disk full\nwhile saving")});
    EXPECT_EQ(statusWhileSending, QStringList{QStringLiteral("Sending...")});
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Ready."));
    EXPECT_FALSE(report->isEnabled());

    // A page change sets the button's visibility; going away and back shows that it leaves the
    // enabled state alone.
    showPage("tsMESSAGE");
    showPage("tsDETAILS");
    EXPECT_TRUE(report->isVisible());
    EXPECT_FALSE(report->isEnabled()) << "switching pages enabled it again";
    // click() does nothing on a disabled button, so the count stays at 1.
    report->click();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(questions.messages.isEmpty());
}

TEST_F(ErrorDialogTest, AReportThatCannotBeHandedOverSaysSoAndMayBeSentAgain) {
    // One failure is the project's own exception and one a plain standard exception. Both must
    // reach the user as the same prefix and the exception's text: "out of handles" becomes "Unable
    // to send message: out of handles".
    const struct {
        const char* what;
        std::function<void()> fail;
        QString shown;
    } cases[] = {
        {"the agent's own failure", [] { throw ENotAvailable(QStringLiteral("No mail server")); },
         QStringLiteral("Unable to send message: No mail server")},
        {"any other failure", [] { throw std::runtime_error("out of handles"); },
         QStringLiteral("Unable to send message: out of handles")},
    };
    showPage("tsDETAILS");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        questions.messages.clear();
        failure = c.fail;
        report->click();
        EXPECT_EQ(questions.messages, QStringList{c.shown});
        // After a failure the status keeps the text of the attempt; "Ready." appears only after a
        // sending that succeeds.
        EXPECT_EQ(dialog.statusText(), QStringLiteral("Sending..."));
        EXPECT_TRUE(report->isEnabled());
    }
    // Emptying the function makes the next attempt succeed, with the same dialog and the same
    // button.
    failure = nullptr;
    report->click();
    EXPECT_EQ(dialog.statusText(), QStringLiteral("Ready."));
    EXPECT_FALSE(report->isEnabled());
    // Two failed attempts and the one that succeeded.
    EXPECT_EQ(sent.size(), 3);
}

// A key pressed in the modal error dialog, on the page and part named.
struct KeyCase {
    const char* what;
    const char* page;
    const char* focus;
    int key;
};

// Uses showErrorDialog, which returns only when the dialog has closed. The key therefore has to
// come from a timer that fires in the dialog's own event loop.
TEST(ErrorDialog, EscapeAndEnterCloseIt) {
    const KeyCase cases[] = {
        {"Esc", "tsMESSAGE", "btnOK", Qt::Key_Escape},
        {"Enter on Continue", "tsMESSAGE", "btnOK", Qt::Key_Return},
        {"keypad Enter in the message", "tsMESSAGE", "mmoMESSAGE", Qt::Key_Enter},
        {"Enter in the report", "tsDETAILS", "mmoException", Qt::Key_Return},
        {"Enter on Send Report", "tsDETAILS", "btnReport", Qt::Key_Return},
        {"Esc in the report", "tsDETAILS", "mmoException", Qt::Key_Escape},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TKVException record{QStringLiteral("EOSError"), QStringLiteral("x")};
        QStringList lines{QStringLiteral("An Exception has occured!")};
        int sends = 0;
        RecordingQuestions questions;
        bool pressed = false;
        bool stuck = false;
        int pollsSincePress = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The dialog is made inside showErrorDialog, so it can only be reached as the active
            // modal widget. Ticks before it is up find null and do nothing.
            auto* shown = qobject_cast<TfrmKVException*>(QApplication::activeModalWidget());
            if (shown == nullptr) {
                return;
            }
            if (pressed) {
                // The key did not close it: close it anyway, so that the test ends.
                if (++pollsSincePress > 300) {
                    // Reached on the 301st tick after the press, about 3 seconds at 10 ms a tick.
                    stuck = true;
                    shown->reject();
                }
                return;
            }
            // Set before the page and focus lookups: if the assertion below fails it leaves only
            // this lambda, and later ticks must still count up to the forced close.
            pressed = true;
            shown->findChild<QTabWidget*>(QStringLiteral("pcEXCEPTION"))
                ->setCurrentWidget(shown->findChild<QWidget*>(QString::fromLatin1(c.page)));
            QWidget* target = shown->findChild<QWidget*>(QString::fromLatin1(c.focus));
            ASSERT_NE(target, nullptr);
            target->setFocus();
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack. A key the focused widget ignores is passed on to its parents, up to the
            // dialog.
            QApplication::sendEvent(target, &press);
        });
        // Started before the blocking call, since nothing after that call runs while the dialog is
        // open.
        poll.start(10);
        const bool ok = showErrorDialog(
            record, lines, [&](const TKVException&, QStringList&) { ++sends; }, questions);
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(stuck) << "the key did not close the dialog";
        EXPECT_FALSE(ok) << "it never closes with OK";
        // Matters most for Enter on Send Report, which must close the dialog and not press the
        // button.
        EXPECT_EQ(sends, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

} // namespace
} // namespace kv

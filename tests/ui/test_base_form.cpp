// The base of the tool windows on Qt's offscreen platform, and its work area rules.
#include "common/Exceptions.h"
#include "support/Wait.h"
#include "ui/FKVCustomForm.h"
#include "ui/layout/WorkAreaSnap.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for positions and rectangles.
static void PrintTo(const QPoint& point, std::ostream* os) {
    *os << '(' << point.x() << ", " << point.y() << ')';
}
// GoogleTest finds PrintTo() through the argument's namespace, so it has to stand beside QRect in
// the global one and not in kv. The work area below a top bar prints as "(0, 30 800x570)".
static void PrintTo(const QRect& rect, std::ostream* os) {
    *os << '(' << rect.x() << ", " << rect.y() << ' ' << rect.width() << 'x' << rect.height()
        << ')';
}

namespace kv {
namespace {

using test::waitUntil;

// ---- the work area rules ------------------------------------------------------------------

struct SnapCase {
    // Printed when the case fails, as the loop alone would not tell which one it was.
    const char* name;
    QRect workArea;
    // Where the window would go before the rule is applied; expected is where it has to end.
    QRect proposed;
    QRect expected;
};

// Right and bottom of a work area are exclusive: QRect(0, 0, 800, 600) ends at 800 and 600.
const QRect kScreen(0, 0, 800, 600);
// A bar 30 pixels high at the top: the area starts at y = 30 and still ends at 30 + 570 = 600.
const QRect kBelowTopBar(0, 30, 800, 570);
// A bar 10 pixels wide at the left: the area starts at x = 10 and still ends at 10 + 790 = 800.
const QRect kRightOfLeftBar(10, 0, 790, 600);

// An edge up to 2 pixels inside the area snaps onto it, 3 pixels stay, and an edge outside is
// pulled in. For the right edge, 698 + 100 = 798 is 2 short and moves to x = 700, while 697 + 100
// = 797 stays. Only the position changes, never the size. When a window is too large for both
// edges, the right and bottom ones win: 800 - 900 gives x = -100, and 600 - 700 gives y = -100.
const SnapCase kSnapCases[] = {
    {"left edge 2 pixels in snaps", kScreen, {2, 100, 100, 100}, {0, 100, 100, 100}},
    {"left edge 3 pixels in stays", kScreen, {3, 100, 100, 100}, {3, 100, 100, 100}},
    {"left edge 2 pixels from a bar snaps",
     kRightOfLeftBar,
     {12, 100, 100, 100},
     {10, 100, 100, 100}},
    {"left edge 3 pixels from a bar stays",
     kRightOfLeftBar,
     {13, 100, 100, 100},
     {13, 100, 100, 100}},
    {"right edge 1 pixel short snaps flush", kScreen, {699, 100, 100, 100}, {700, 100, 100, 100}},
    {"right edge 2 pixels short snaps flush", kScreen, {698, 100, 100, 100}, {700, 100, 100, 100}},
    {"right edge 3 pixels short stays", kScreen, {697, 100, 100, 100}, {697, 100, 100, 100}},
    {"right edge past the area is pulled in", kScreen, {750, 100, 100, 100}, {700, 100, 100, 100}},
    {"top left corner below a top bar", kBelowTopBar, {0, 0, 100, 100}, {0, 30, 100, 100}},
    {"top edge 2 pixels below a top bar snaps",
     kBelowTopBar,
     {200, 32, 100, 100},
     {200, 30, 100, 100}},
    {"top edge 3 pixels below a top bar stays",
     kBelowTopBar,
     {200, 33, 100, 100},
     {200, 33, 100, 100}},
    {"bottom edge 1 pixel short snaps flush", kScreen, {200, 499, 100, 100}, {200, 500, 100, 100}},
    {"bottom edge 3 pixels short stays", kScreen, {200, 497, 100, 100}, {200, 497, 100, 100}},
    {"bottom edge past the area is pulled in", kScreen, {200, 550, 100, 100}, {200, 500, 100, 100}},
    {"wider than the area ends on its right edge",
     kScreen,
     {50, 100, 900, 100},
     {-100, 100, 900, 100}},
    {"wider than the area from the left edge", kScreen, {0, 100, 900, 100}, {-100, 100, 900, 100}},
    {"taller than the area ends on its bottom edge",
     kBelowTopBar,
     {100, 50, 100, 700},
     {100, -100, 100, 700}},
    {"inside and away from the edges is unchanged",
     kScreen,
     {300, 200, 100, 100},
     {300, 200, 100, 100}},
    {"partly outside on the left is pulled in", kScreen, {-50, 200, 100, 100}, {0, 200, 100, 100}},
    {"partly outside on the top is pulled in",
     kBelowTopBar,
     {200, -40, 100, 100},
     {200, 30, 100, 100}},
    {"outside on two sides goes to the corner",
     kBelowTopBar,
     {780, 590, 100, 100},
     {700, 500, 100, 100}},
    {"exactly the area's size stays", kScreen, {0, 0, 800, 600}, {0, 0, 800, 600}},
};

// Calls the rule directly, with no window involved, so a failure here points at the arithmetic and
// not at the form's event handling.
TEST(WorkAreaSnap, MovesEdgesNearOrPastTheWorkAreaOntoIt) {
    for (const SnapCase& c : kSnapCases) {
        EXPECT_EQ(snapToWorkArea(c.workArea, c.proposed), c.expected) << c.name;
    }
}

// Feeds each result back in. Putting a window on its snapped place is itself a move, so a result
// that snapped again to somewhere else would make the window wander. The oversized cases are the
// telling ones: x = -100 lies outside on the left and must still be left alone.
TEST(WorkAreaSnap, ASnappedRectangleStaysWhereItIs) {
    for (const SnapCase& c : kSnapCases) {
        EXPECT_EQ(snapToWorkArea(c.workArea, c.expected), c.expected) << c.name;
    }
}

// ---- the form -----------------------------------------------------------------------------

// A descendant that counts its hooks.
class RecordingForm : public TfrmKVCustomBaseForm {
public:
    int firstPaintRuns = 0;
    // Starts as true, the opposite of what the hook should record, so a hook that never ran cannot
    // pass for one that saw the flag down.
    bool firstPaintFlagInHook = true;
    int closeRuns = 0;

protected:
    // The base's own work is kept and runs first; the flag is then read from inside the hook,
    // which a test could not do from outside.
    void afterFirstPaint() override {
        TfrmKVCustomBaseForm::afterFirstPaint();
        ++firstPaintRuns;
        firstPaintFlagInHook = firstPaint();
    }
    // Replaces the base's hook and does not call it, so only the count is left.
    void formClose() override { ++closeRuns; }
};

// What a registered factory saw: the form it was made for, and the window while it ran.
struct FactoryCall {
    // The record is filled in two stages: owner and dialog when the factory runs, and title,
    // modalWhileShown and parent later, when the dialog is already on show.
    TfrmKVCustomBaseForm* owner = nullptr;
    QString title;
    bool modalWhileShown = false;
    QWidget* parent = nullptr;
    // A QPointer turns null when its dialog is deleted, which is how the tests see that the form
    // cleaned up.
    QPointer<QDialog> dialog;
};

// A factory whose dialog notes how it is shown and then closes itself.
TfrmKVCustomBaseForm::DialogFactory recordingFactory(std::vector<FactoryCall>& calls) {
    // The vector is captured by reference and has to outlive the factory and the dialogs it makes.
    return [&calls](TfrmKVCustomBaseForm& owner) {
        auto dialog = std::make_unique<QDialog>();
        dialog->setWindowTitle(QStringLiteral("made by the factory"));
        calls.push_back({&owner, {}, false, nullptr, dialog.get()});
        QDialog* shown = dialog.get();
        // An index stays valid when a later push_back() moves the vector's elements; a pointer or
        // reference to the record would not.
        const std::size_t index = calls.size() - 1;
        // Queued, so it runs only once events are processed again, after the factory has returned
        // and the form has given the dialog its title, its parent and its modal state. With the
        // dialog as context, the call is dropped if the dialog is deleted first.
        QMetaObject::invokeMethod(
            shown,
            [&calls, index, shown] {
                calls[index].title = shown->windowTitle();
                calls[index].modalWhileShown =
                    shown->isVisible() && QApplication::activeModalWidget() == shown;
                calls[index].parent = shown->parentWidget();
                // Ends the modal run; without it the test would hang in systemCommand().
                shown->accept();
            },
            Qt::QueuedConnection);
        // Ownership passes to the caller, so the raw pointer kept above is good only as long as
        // the form keeps the dialog.
        return dialog;
    };
}

class BaseForm : public ::testing::Test {
protected:
    // A fixed work area makes the expected positions independent of the screen the tests run on.
    // The provider is static and shared by all forms, so TearDown() takes it away again before
    // other tests run.
    void SetUp() override {
        TfrmKVCustomBaseForm::setWorkAreaProvider([] { return kBelowTopBar; });
    }
    void TearDown() override { TfrmKVCustomBaseForm::setWorkAreaProvider({}); }
};

TEST_F(BaseForm, HasTheDesignedLook) {
    TfrmKVCustomBaseForm form;
    EXPECT_EQ(form.size(), QSize(433, 428));
    // Without this flag Qt would not fill the form with the palette colour checked next.
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(255, 255, 202));
    EXPECT_EQ(form.font().family(), QStringLiteral("Verdana"));
    // pixelSize() is -1 for a font sized in points, so this also checks that the size was set in
    // pixels.
    EXPECT_EQ(form.font().pixelSize(), 9);
}

TEST_F(BaseForm, AMovedFormEndsSnappedToTheWorkArea) {
    RecordingForm form;
    form.resize(200, 150); // well inside the 800 x 570 work area, wherever it is
    form.show();
    QCoreApplication::processEvents();
    // The rule works on the frame, not the client area, so the cases below are computed from the
    // frame's real size and hold whether or not the platform adds a border.
    const int width = form.frameGeometry().width();
    const int height = form.frameGeometry().height();

    struct MoveCase {
        const char* name;
        QPoint to;
        QPoint expected;
    };
    // With a frame 200 wide, the case one pixel short moves to x = 800 - 200 - 1 = 599 and has to
    // end at 600. The cases run in turn on the same form, each starting where the last one ended.
    const MoveCase cases[] = {
        {"into the top bar", {100, 5}, {100, 30}},
        {"away from the edges", {100, 200}, {100, 200}},
        {"3 pixels off the left edge", {3, 200}, {3, 200}},
        {"2 pixels off the left edge", {2, 200}, {0, 200}},
        {"partly off the left", {-20, 200}, {0, 200}},
        {"right edge 1 pixel short", {800 - width - 1, 200}, {800 - width, 200}},
        {"past the bottom right corner", {790, 590}, {800 - width, 600 - height}},
    };
    for (const MoveCase& c : cases) {
        form.move(c.to);
        // Checked before any events are processed, so the snap has to happen within move(); the
        // second check shows that events handled later do not shift the form again.
        EXPECT_EQ(form.frameGeometry().topLeft(), c.expected) << c.name << ", at once";
        QCoreApplication::processEvents();
        EXPECT_EQ(form.frameGeometry().topLeft(), c.expected) << c.name << ", afterwards";
    }
}

TEST_F(BaseForm, AResizedFormThatCrossesTheWorkAreaIsPulledBackIn) {
    TfrmKVCustomBaseForm form;
    form.resize(200, 150);
    form.show();
    form.move(500, 100);
    QCoreApplication::processEvents();
    // The starting point must be untouched: 500 + 200 = 700 is well short of 800, so a later shift
    // can only come from the resize.
    ASSERT_EQ(form.frameGeometry().topLeft(), QPoint(500, 100));
    // Growing to 400 would put the right edge at 900 or more, so the form has to move left until
    // it ends on 800. The bottom stays inside, so y must not change.
    form.resize(400, 200);
    EXPECT_EQ(form.frameGeometry().x() + form.frameGeometry().width(), 800);
    EXPECT_EQ(form.frameGeometry().y(), 100);
}

TEST_F(BaseForm, AHiddenFormMovedOutOfTheWorkAreaSnapsWhenShown) {
    TfrmKVCustomBaseForm form;
    // One pixel from the left edge and 30 above the area, so both directions need correcting on
    // show.
    form.move(1, 0);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(0, 30));
}

TEST_F(BaseForm, RunsTheFirstPaintHookOnceWhateverRepaintsIt) {
    RecordingForm form;
    EXPECT_TRUE(form.firstPaint());
    // Repainting a hidden form must not use up the first paint, or the hook would run before there
    // is anything to see.
    form.forceRepaint();
    form.forceRepaint();
    EXPECT_EQ(form.firstPaintRuns, 0) << "a hidden form is not painted";
    EXPECT_TRUE(form.firstPaint());

    form.show();
    // No events are processed between show() and the check, so the hook has to run as part of the
    // forced repaint itself.
    form.forceRepaint();
    form.forceRepaint();
    EXPECT_EQ(form.firstPaintRuns, 1);
    EXPECT_FALSE(form.firstPaint());
    EXPECT_FALSE(form.firstPaintFlagInHook) << "the flag is down once the hook runs";

    // Mixes forced and ordinary paints, as either kind could set the hook off again.
    form.forceRepaint();
    form.update();
    QCoreApplication::processEvents();
    form.forceRepaint();
    EXPECT_EQ(form.firstPaintRuns, 1);
}

TEST_F(BaseForm, RunsTheFirstPaintHookAfterAnOrdinaryPaint) {
    RecordingForm form;
    form.show();
    // Here nothing forces a paint: the flag has to fall through the normal paint that the event
    // loop delivers after show().
    ASSERT_TRUE(waitUntil([&] { return !form.firstPaint(); }));
    EXPECT_EQ(form.firstPaintRuns, 1);
    form.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.firstPaintRuns, 1);
}

TEST_F(BaseForm, SystemCommandsWithoutTheirWindowsAreNotAvailable) {
    const struct {
        int code;
        const char* message;
    } cases[] = {
        {TfrmKVCustomBaseForm::kSysCommandSystemViewer,
         "The system viewer is not available in this version of the agent."},
        {TfrmKVCustomBaseForm::kSysCommandProfileManager,
         "The Profile Manager is not available in this version of the agent."},
    };
    // No tool window host is set, which is what makes both commands unavailable.
    TfrmKVCustomBaseForm form;
    for (const auto& c : cases) {
        try {
            form.systemCommand(c.code);
            // Reached only if the command returned normally. An exception of another type is not
            // caught here and fails the test through GoogleTest.
            ADD_FAILURE() << c.code << " did not throw";
        } catch (const ENotAvailable& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.code;
            EXPECT_EQ(e.className(), QStringLiteral("ENotAvailable"));
        }
    }
}

TEST_F(BaseForm, SystemCommandsRunTheRegisteredWindowsModallyForTheForm) {
    std::vector<FactoryCall> viewerCalls;
    std::vector<FactoryCall> managerCalls;
    // The form is given a pointer to it, so the host is declared first and outlives the form.
    TToolWindowHost host;
    host.systemViewerFactory = recordingFactory(viewerCalls);
    host.profileManagerFactory = recordingFactory(managerCalls);
    TfrmKVCustomBaseForm form;
    form.setToolWindowHost(&host);
    form.show();

    // Returns only after the dialog has closed itself, so the record is complete by the next line.
    EXPECT_TRUE(form.systemCommand(2350));
    ASSERT_EQ(viewerCalls.size(), 1U);
    EXPECT_TRUE(managerCalls.empty());
    EXPECT_EQ(viewerCalls[0].owner, &form);
    // The viewer's title is set by the form over the factory's own, while the manager further down
    // keeps the one its factory gave it.
    EXPECT_EQ(viewerCalls[0].title, QStringLiteral("System viewer"));
    EXPECT_TRUE(viewerCalls[0].modalWhileShown);
    // The factory makes its dialog without a parent, so the form must have set this one.
    EXPECT_EQ(viewerCalls[0].parent, &form);
    EXPECT_TRUE(viewerCalls[0].dialog.isNull()) << "the form deletes the window once closed";

    EXPECT_TRUE(form.systemCommand(2351));
    ASSERT_EQ(managerCalls.size(), 1U);
    EXPECT_EQ(viewerCalls.size(), 1U);
    EXPECT_EQ(managerCalls[0].owner, &form);
    EXPECT_EQ(managerCalls[0].title, QStringLiteral("made by the factory"));
    EXPECT_TRUE(managerCalls[0].modalWhileShown);
    EXPECT_EQ(managerCalls[0].parent, &form);
    EXPECT_TRUE(managerCalls[0].dialog.isNull());
}

TEST_F(BaseForm, OtherSystemCommandsAreNotTheFormsAndIgnored) {
    std::vector<FactoryCall> calls;
    TToolWindowHost host;
    host.systemViewerFactory = recordingFactory(calls);
    host.profileManagerFactory = recordingFactory(calls);
    TfrmKVCustomBaseForm form;
    form.setToolWindowHost(&host);
    // Includes the direct neighbours of the two known codes, 2349 and 2352, to catch a range check
    // that is one off. False tells the caller that the command is still unhandled.
    for (const int code : {0, -1, 2349, 2352, 0xF060}) {
        EXPECT_FALSE(form.systemCommand(code)) << code;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(BaseForm, DispatchesSystemCommandsByTheFormsName) {
    std::vector<FactoryCall> viewerCalls;
    std::vector<FactoryCall> managerCalls;
    TToolWindowHost host;
    host.systemViewerFactory = recordingFactory(viewerCalls);
    host.profileManagerFactory = recordingFactory(managerCalls);
    // Has a host but no name; it is here so that the lookup of an empty name below has a form it
    // could wrongly match.
    TfrmKVCustomBaseForm unnamed;
    unnamed.setToolWindowHost(&host);
    TfrmKVCustomBaseForm messages;
    messages.setToolWindowHost(&host);
    messages.setObjectName(QStringLiteral("frmMessages"));
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto users = std::make_unique<TfrmKVCustomBaseForm>();
    users->setToolWindowHost(&host);
    users->setObjectName(QStringLiteral("frmOnlineUsers"));

    EXPECT_TRUE(
        TfrmKVCustomBaseForm::dispatchSystemCommand(QStringLiteral("frmOnlineUsers"), 2351));
    ASSERT_EQ(managerCalls.size(), 1U);
    EXPECT_EQ(managerCalls[0].owner, users.get());
    EXPECT_TRUE(TfrmKVCustomBaseForm::dispatchSystemCommand(QStringLiteral("frmMessages"), 2350));
    ASSERT_EQ(viewerCalls.size(), 1U);
    EXPECT_EQ(viewerCalls[0].owner, &messages);

    // Three ways to get false: a name no form has, an empty name although an unnamed form exists,
    // and a known form with a code that is not its own.
    EXPECT_FALSE(TfrmKVCustomBaseForm::dispatchSystemCommand(QStringLiteral("frmNobody"), 2350));
    EXPECT_FALSE(TfrmKVCustomBaseForm::dispatchSystemCommand(QString(), 2350));
    EXPECT_FALSE(TfrmKVCustomBaseForm::dispatchSystemCommand(QStringLiteral("frmMessages"), 2352));
    users.reset();
    EXPECT_FALSE(
        TfrmKVCustomBaseForm::dispatchSystemCommand(QStringLiteral("frmOnlineUsers"), 2351))
        << "a deleted form is no longer listed";
    // The counts have not grown, so the refused commands opened nothing.
    EXPECT_EQ(viewerCalls.size(), 1U);
    EXPECT_EQ(managerCalls.size(), 1U);
}

TEST_F(BaseForm, DispatchesTextCommandsFromOtherPrograms) {
    // Both factories write to this one vector, so its size counts every window opened, whichever
    // it was.
    std::vector<FactoryCall> calls;
    TToolWindowHost host;
    host.systemViewerFactory = recordingFactory(calls);
    host.profileManagerFactory = recordingFactory(calls);
    TfrmKVCustomBaseForm messages;
    messages.setToolWindowHost(&host);
    messages.setObjectName(QStringLiteral("frmMessages"));

    // The command word may be in any case, but the form's name must match exactly. Spaces, tabs
    // and a trailing line end only separate words. There must be exactly three words, the last one
    // a number the form knows: "viewer" is no number, and 9 is a number but no known command.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"syscommand frmMessages 2350", true},
        {"SysCommand  frmMessages\t2351\r\n", true},
        {"syscommand frmMessages", false},
        {"syscommand frmMessages 2350 more", false},
        {"syscommand frmMessages viewer", false},
        {"syscommand frmMessages 9", false},
        {"syscommand frmmessages 2350", false},
        {"syscommand frmNobody 2350", false},
        {"activate", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Compared with the count after the call, so a refused text that still opened a window is
        // caught, as is an accepted one that opened none or two.
        const std::size_t before = calls.size();
        EXPECT_EQ(TfrmKVCustomBaseForm::dispatchSystemCommandText(QString::fromUtf8(c.text)),
                  c.taken)
            << c.text;
        EXPECT_EQ(calls.size(), before + (c.taken ? 1 : 0)) << c.text;
        // The second condition keeps back() off an empty vector when an accepted text failed to
        // open anything.
        if (c.taken && !calls.empty()) {
            EXPECT_EQ(calls.back().owner, &messages) << c.text;
        }
    }
}

TEST_F(BaseForm, TheAccessibleNameFollowsTheTitle) {
    TfrmKVCustomBaseForm form;
    // The empty title comes last, so the name has to be cleared again and not keep the previous
    // text.
    for (const char* title : {"Messages", "Online users (3)", ""}) {
        form.setWindowTitle(QString::fromUtf8(title));
        EXPECT_EQ(form.accessibleName(), QString::fromUtf8(title));
    }
}

TEST_F(BaseForm, ClosingRunsTheCloseHookOnce) {
    RecordingForm form;
    form.show();
    // close() returns true only if the form accepted the close; the hook must have run by then, as
    // no events are processed before the count is read.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.closeRuns, 1);
}

} // namespace
} // namespace kv

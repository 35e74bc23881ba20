// The application bar window with the in-memory shell, on the offscreen platform.
#include "support/TestEnvironment.h"
#include "ui/appbar/AppBarForm.h"
#include "ui/appbar/InMemoryAppBarShell.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace kv {

// Inline and identical to the printer in the other test file, so both can be linked into one
// program.
inline void PrintTo(const TRect& r, std::ostream* os) {
    *os << '(' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ')';
}

namespace {

const QString kKey = QStringLiteral("Software\\kvebiz");

// The offscreen platform draws no frames but pretends windows have one, two pixels wide, and
// moves them by it; a docked bar has none. Set before the application starts.
[[maybe_unused]] const bool kFramesOff = [] {
    // Only the bare platform name is replaced, so a platform given with its own options stays as
    // it is.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        // The data folder must be a string literal, since the compiler joins it with its
        // neighbours.
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" KVEBIZ_TEST_DATA "/offscreen-without-frames.json");
    }
    return true;
}();

// Counts the start-ups it is asked for.
class CountingBar : public TAppBarForm {
public:
    using TAppBarForm::TAppBarForm;
    // The base's start-up is deliberately not called, so these tests count the request without
    // doing its work.
    void StartUp() override { ++startUps; }
    int startUps = 0;
};

// Keeps the size of every resize its object is sent.
class ResizeRecorder : public QObject {
public:
    // The list is only referenced, so it has to outlive the recorder.
    explicit ResizeRecorder(QList<QSize>& sizes) : m_sizes(sizes) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            m_sizes << static_cast<QResizeEvent*>(event)->size();
        }
        // Returning false lets the event go on to the bar; returning true would swallow the
        // resize.
        return false;
    }

private:
    QList<QSize>& m_sizes;
};

// The bars are locals of the tests and go away before these members do. That matters because the
// information box set in makeBar captures the fixture.
class AppBarFormTest : public ::testing::Test {
protected:
    // The settings location is set before show(), because a bar that is shown loads what is kept
    // there. Sliding is off so that rectangles are final as soon as a call returns; tests about
    // sliding turn it on again.
    std::unique_ptr<CountingBar> makeBar(bool showIt = true) {
        auto bar = std::make_unique<CountingBar>(shell);
        bar->setSettingsLocation({store(), kKey});
        bar->setInformationBox([this](QWidget*, const QString& text) { warnings << text; });
        bar->setSlideEffect(false);
        if (showIt) {
            bar->show();
        }
        return bar;
    }
    // Each call opens the same file anew, so a test reads what a bar wrote without sharing an
    // object with it.
    RegistryStore store() const { return RegistryStore(env.path(QStringLiteral("registry.conf"))); }

    test::TestEnvironment env;
    std::shared_ptr<InMemoryAppBarShell> shell = std::make_shared<InMemoryAppBarShell>();
    QStringList warnings;
};

TEST_F(AppBarFormTest, ADockedBarReservesItsStripAndTheNextDocksBesideIt) {
    auto first = makeBar();
    EXPECT_TRUE(shell->isRegistered(first.get()));
    EXPECT_EQ(first->GetEdge(), abeTop);
    EXPECT_EQ(shell->reservation(first.get()).rect, (TRect{0, 0, 1024, 32}));
    EXPECT_EQ(first->windowRect(), (TRect{0, 0, 1024, 32}));
    // The work area is what the reserved strips leave, so it starts at 32 below the first bar, and
    // at 64 once the second has docked.
    EXPECT_EQ(shell->workArea(), (TRect{0, 32, 1024, 768}));
    EXPECT_TRUE(shell->isDock(first.get()));
    EXPECT_FALSE(shell->isFramed(first.get()));
    EXPECT_FALSE(shell->hasTaskbarEntry(first.get())) << "float dependent: hidden while docked";
    EXPECT_EQ(shell->zOrder(first.get()), TZOrder::Topmost);

    auto second = makeBar();
    EXPECT_EQ(second->windowRect(), (TRect{0, 32, 1024, 64}));
    EXPECT_EQ(shell->workArea(), (TRect{0, 64, 1024, 768}));

    // The first one going away tells the other, which moves up.
    const QWidget* gone = first.get();
    first.reset();
    // The pointer serves only as a key here; the bar it named no longer exists.
    EXPECT_FALSE(shell->isRegistered(gone));
    // The remaining bar moves when its notification is processed, so the event loop has to run
    // before its rectangle is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(second->windowRect(), (TRect{0, 0, 1024, 32}));
    EXPECT_EQ(shell->workArea(), (TRect{0, 32, 1024, 768}));
}

// The task bar is in place before the bar docks. A side bar ends at 728 instead of 768, and a
// bottom bar sits above it, from 728 - 32 = 696.
TEST_F(AppBarFormTest, DockingKeepsClearOfTheTaskBar) {
    shell->setTaskbar({abeBottom, {0, 728, 1024, 768}});
    auto bar = makeBar();
    bar->setVertDockSize(50);
    bar->SetEdge(abeLeft);
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 50, 728}));
    bar->SetEdge(abeBottom);
    EXPECT_EQ(bar->windowRect(), (TRect{0, 696, 1024, 728}));
    EXPECT_EQ(shell->workArea(), (TRect{0, 0, 1024, 696}));
}

// An edge has one auto-hide place, held by the first bar that claims it. A refused bar must drop
// its auto-hide state and uncheck its action, or the menu would disagree with how it is docked.
TEST_F(AppBarFormTest, OnlyOneAutoHideBarPerEdge) {
    auto first = makeBar();
    first->autoHideAction()->trigger();
    EXPECT_TRUE(first->AutoHide());
    EXPECT_TRUE(first->autoHideAction()->isChecked());
    EXPECT_EQ(shell->autoHideBar(abeTop), first.get());
    EXPECT_TRUE(shell->reservation(first.get()).rect.isEmpty()) << "reserves no space";
    EXPECT_EQ(shell->workArea(), (TRect{0, 0, 1024, 768}));
    EXPECT_EQ(first->windowRect(), (TRect{0, 2 - 32, 1024, 2})) << "slid out to a sliver";

    auto second = makeBar();
    second->autoHideAction()->trigger();
    EXPECT_EQ(warnings, QStringList{QStringLiteral(
                            "There is already an auto hidden window on this edge.\n\rOnly one "
                            "auto hidden window is allowed on each edge.")});
    EXPECT_FALSE(second->AutoHide());
    EXPECT_FALSE(second->autoHideAction()->isChecked());
    EXPECT_EQ(shell->autoHideBar(abeTop), first.get());
    EXPECT_EQ(second->windowRect(), (TRect{0, 0, 1024, 32})) << "docks normally instead";

    // Another edge is free; leaving an edge frees it.
    second->setAutoHide(true);
    second->SetEdge(abeBottom);
    EXPECT_EQ(shell->autoHideBar(abeBottom), second.get());
    first->SetEdge(abeFloat);
    EXPECT_EQ(shell->autoHideBar(abeTop), nullptr);
    // Still one warning: setting auto-hide on the second bar while the top was taken did not claim
    // that edge. The claim comes with docking, and by then the edge was the free bottom.
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(AppBarFormTest, AnAutoHideBarSlidesOutWhenLeftAndInWhenTouched) {
    auto bar = makeBar();
    bar->setSlideEffect(true);
    bar->setSlideTime(30);
    bar->setAutoHide(true);
    // Changing the auto-hide setting does not place the bar by itself; docking again applies it.
    bar->Redock();
    bar->ShowAutoHideBar(true);
    EXPECT_TRUE(bar->AutoHideVisible());
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 1024, 32}));

    QWidget other;
    other.show();
    // With another window active and the cursor far below, nothing is left to keep the bar shown.
    other.activateWindow();
    QCursor::setPos(500, 500);
    // The bar hides on its own timer, so the test waits for it instead of calling anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->AutoHideVisible(); }));
    EXPECT_EQ(bar->windowRect(), (TRect{0, -30, 1024, 2}));

    // A cursor near the shown bar keeps it shown.
    bar->ShowAutoHideBar(true);
    // At y = 39 the cursor is 7 pixels below the bar, outside it but close enough to count as
    // touching.
    QCursor::setPos(500, 32 + 7);
    // Waits 90 ms, three slide times, during which the bar must not slide out.
    QTest::qWait(3 * bar->SlideTime());
    EXPECT_TRUE(bar->AutoHideVisible());
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 1024, 32}));
}

TEST_F(AppBarFormTest, AFirstShownBarGoesStraightToItsEdge) {
    // Shown, the bar docks before its window is on the screen: nothing is there to slide yet.
    auto bar = makeBar(false);
    bar->setSlideEffect(true);
    bar->setSlideTime(300);
    QList<QSize> sizes;
    ResizeRecorder recorder(sizes);
    // Installed before show(), or the first sizes would be missed.
    bar->installEventFilter(&recorder);
    bar->show();
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.last(), QSize(1024, 32));
    EXPECT_LE(sizes.size(), 2) << "the toolkit's first size, then the edge's; no steps between";
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 1024, 32}));

    // On the screen it slides.
    sizes.clear();
    bar->SetEdge(abeLeft);
    // More than one size proves there were steps in between. The slide is finished when SetEdge
    // returns, so the final rectangle can be checked at once.
    EXPECT_GT(sizes.size(), 1);
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 32, 768}));
}

TEST_F(AppBarFormTest, AFloatingBarIsAnOrdinaryWindow) {
    auto bar = makeBar();
    // No floating rectangle has been set yet, and the default one is empty, so the bar has to find
    // a usable size itself.
    bar->SetEdge(abeFloat);
    EXPECT_FALSE(bar->windowRect().isEmpty()) << "a first float still shows the bar";
    EXPECT_TRUE(shell->reservation(bar.get()).rect.isEmpty());
    EXPECT_EQ(shell->workArea(), (TRect{0, 0, 1024, 768}));
    EXPECT_FALSE(shell->isDock(bar.get()));
    EXPECT_TRUE(shell->isFramed(bar.get()));
    EXPECT_TRUE(shell->hasTaskbarEntry(bar.get()));

    bar->setFloatRect({100, 120, 400, 170});
    // Choosing the edge the bar already has still places it, here at the new floating rectangle.
    bar->SetEdge(abeFloat);
    EXPECT_EQ(bar->windowRect(), (TRect{100, 120, 400, 170}));

    // With this entry the task bar shows the bar even while docked, unlike the float-dependent
    // default.
    bar->setTaskEntry(abtShow);
    bar->SetEdge(abeTop);
    EXPECT_TRUE(shell->hasTaskbarEntry(bar.get()));
    EXPECT_TRUE(shell->isDock(bar.get()));
}

// The test plays the window system's part: enterSizeMove opens the drag, moving answers with a
// rectangle that the caller must apply itself, and exitSizeMove settles the edge, the floating
// rectangle and the reservation. Outside a drag the moving edge is abeUnknown.
TEST_F(AppBarFormTest, DraggingWithCtrlFloatsWhereTheCursorIs) {
    auto bar = makeBar();
    bar->setFloatRect({0, 0, 200, 40});
    bar->enterSizeMove();
    EXPECT_EQ(bar->MovingEdge(), abeTop);
    // Without Ctrl this point, near the top, docks at the top.
    EXPECT_EQ(bar->moving({300, 10}, false, bar->windowRect()), (TRect{0, 0, 1024, 32}));
    const TRect floating = bar->moving({300, 10}, true, bar->windowRect());
    // The bar hangs from the cursor by the middle of its top side: 300 - 200 / 2 = 200 on the
    // left, 10 at the top, with the size of the floating rectangle.
    EXPECT_EQ(floating, (TRect{200, 10, 400, 50}));
    EXPECT_EQ(bar->GetEdge(), abeFloat);
    bar->setGeometry(floating.toQRect());
    bar->exitSizeMove();
    EXPECT_EQ(bar->MovingEdge(), abeUnknown);
    EXPECT_EQ(bar->GetEdge(), abeFloat);
    EXPECT_EQ(bar->FloatRect(), floating);
    EXPECT_TRUE(shell->reservation(bar.get()).rect.isEmpty());

    // Dragged to the left edge it docks there.
    bar->enterSizeMove();
    // The point is 510 across and 16 down from the centre, so the left edge wins, with the default
    // thickness of 32.
    const TRect left = bar->moving({2, 400}, false, bar->windowRect());
    EXPECT_EQ(left, (TRect{0, 0, 32, 768}));
    bar->setGeometry(left.toQRect());
    bar->exitSizeMove();
    EXPECT_EQ(bar->GetEdge(), abeLeft);
    EXPECT_EQ(shell->reservation(bar.get()).rect, left);

    // Ctrl does not float a bar that may not float.
    bar->setFlags(0x0f);
    bar->enterSizeMove();
    // The same point and key that floated the bar before now give the top edge.
    bar->moving({300, 10}, true, bar->windowRect());
    EXPECT_EQ(bar->MovingEdge(), abeTop);
    bar->exitSizeMove();
}

TEST_F(AppBarFormTest, WithoutFullWindowDragTheCaptionChangesOnlyWhenTheDragEnds) {
    // A new bar is made for each setting and is gone at the end of the round, so the second one
    // also starts docked and unframed.
    for (const bool fullDrag : {true, false}) {
        shell->setFullWindowDrag(fullDrag);
        auto bar = makeBar();
        ASSERT_FALSE(shell->isFramed(bar.get()));
        bar->enterSizeMove();
        bar->setGeometry(bar->moving({500, 400}, true, bar->windowRect()).toQRect());
        EXPECT_EQ(shell->isFramed(bar.get()), fullDrag) << "full-window drag " << fullDrag;
        bar->exitSizeMove();
        EXPECT_TRUE(shell->isFramed(bar.get()));
    }
}

// The height of 37 snaps to 40 with an increment of 10. The new thickness is kept when the drag
// ends, and the reserved strip must grow with it or other windows would lie under the bar.
TEST_F(AppBarFormTest, SizingADockedBarSnapsAndKeepsTheSize) {
    auto bar = makeBar();
    bar->setVertSizeInc(10);
    bar->enterSizeMove();
    const TRect sized = bar->sizing(WMSZ_BOTTOM, {0, 0, 1024, 37});
    EXPECT_EQ(sized, (TRect{0, 0, 1024, 40}));
    bar->setGeometry(sized.toQRect());
    bar->exitSizeMove();
    EXPECT_EQ(bar->HorzDockSize(), 40);
    EXPECT_EQ(shell->reservation(bar.get()).rect, (TRect{0, 0, 1024, 40}));
}

TEST_F(AppBarFormTest, FreeSpotsDragTheBarAndLabelsDoNot) {
    auto bar = makeBar();
    auto* centre = new QWidget;
    bar->setCentralWidget(centre);
    auto* label = new QLabel(QStringLiteral("Guest User"), centre);
    label->setGeometry(100, 5, 80, 20);
    // Lets the layout give the central widget its size before points are looked up in it.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->hitTest({500, 15}, true), HTCAPTION);
    EXPECT_EQ(bar->hitTest({500, 15}, false), HTCLIENT);
    // This point lies inside the label, which spans 100 to 180 across and 5 to 25 down. Even with
    // the button pressed it does not drag.
    EXPECT_EQ(bar->hitTest(bar->mapToGlobal(QPoint(110, 10)), true), HTCLIENT);
    EXPECT_EQ(bar->hitTest({500, 31}, false), HTBOTTOM) << "the inner side sizes";
    // The outer side lies against the screen's edge, so it does not size.
    EXPECT_EQ(bar->hitTest({500, 0}, false), HTBORDER);
}

TEST_F(AppBarFormTest, DraggingWithTheMouseDocksAtTheEdgePointedAt) {
    auto bar = makeBar();
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(500, 15));
    EXPECT_EQ(bar->MovingEdge(), abeTop);
    // The point is given on the screen and converted anew for each event, because the bar may move
    // during the drag and local coordinates would then mean another place.
    QTest::mouseMove(bar.get(), bar->mapFromGlobal(QPoint(1020, 400)));
    EXPECT_EQ(bar->MovingEdge(), abeRight);
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, bar->mapFromGlobal(QPoint(1020, 400)));
    EXPECT_EQ(bar->GetEdge(), abeRight);
    EXPECT_EQ(bar->windowRect(), (TRect{992, 0, 1024, 768}));
    EXPECT_EQ(shell->reservation(bar.get()).rect, (TRect{992, 0, 1024, 768}));
}

TEST_F(AppBarFormTest, ShellNotificationsAndStayOnTop) {
    auto bar = makeBar();
    // The action is hidden, yet it still keeps its check mark and works when triggered below.
    EXPECT_FALSE(bar->stayOnTopAction()->isVisible());
    EXPECT_TRUE(bar->stayOnTopAction()->isChecked());
    shell->setFullScreenApp(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->FullScreenAppOpen());
    // The bar drops to the bottom while a full-screen program is open and returns to the top
    // afterwards. Its own always-on-top setting is not changed by this, which is why it can
    // return.
    EXPECT_EQ(shell->zOrder(bar.get()), TZOrder::Bottom);
    shell->setFullScreenApp(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->zOrder(bar.get()), TZOrder::Topmost);
    bar->stayOnTopAction()->trigger();
    EXPECT_FALSE(bar->AlwaysOnTop());
    EXPECT_FALSE(bar->stayOnTopAction()->isChecked());
    EXPECT_EQ(shell->zOrder(bar.get()), TZOrder::NotTopmost);
    EXPECT_EQ(bar->exitAction()->text(), QStringLiteral("Exit"));
    EXPECT_EQ(bar->appBarMenu()->objectName(), QStringLiteral("mnuAppBar"));
}

// The inner block destroys the first bar, so the second can only know the values from the store.
TEST_F(AppBarFormTest, SettingsAreSavedOnCloseAndLoadedOnCreation) {
    {
        auto bar = makeBar();
        bar->setHorzDockSize(40);
        bar->setVertDockSize(70);
        bar->setAlwaysOnTop(false);
        bar->setAutoHide(true);
        bar->SetEdge(abeLeft);
        bar->close();
    }
    const std::optional<QByteArray> block = store().readBinary(kKey);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), 84);
    // The left edge is written, but the next bar does not use it, as the last check shows.
    EXPECT_EQ(int(block->at(4)), abeLeft);

    auto bar = makeBar();
    EXPECT_EQ(bar->HorzDockSize(), 40);
    EXPECT_EQ(bar->VertDockSize(), 70);
    EXPECT_TRUE(bar->AutoHide());
    EXPECT_TRUE(bar->autoHideAction()->isChecked());
    EXPECT_TRUE(bar->AlwaysOnTop()) << "always on top at start, whatever was kept";
    EXPECT_EQ(bar->GetEdge(), abeTop) << "always starts at the top";
}

TEST_F(AppBarFormTest, BlocksOfTheWrongSizeLeaveTheDefaults) {
    TBarSettings kept = DefaultBarSettings(QSize(1024, 768));
    kept.horzDockSize = 50;
    const QByteArray block = EncodeBarSettings(kept);
    // One byte short and one byte too long. Both hold a dock size of 50, so a partial read would
    // show up as 50 instead of the default 32.
    for (const QByteArray& stored : {block.left(83), block + 'x'}) {
        RegistryStore s = store();
        ASSERT_TRUE(s.writeBinary(kKey, stored));
        // Not shown yet, so that the loading can be called directly and its result checked.
        auto bar = makeBar(false);
        EXPECT_FALSE(bar->LoadBarSettings()) << stored.size() << " bytes";
        bar->show();
        EXPECT_EQ(bar->HorzDockSize(), 32);
        EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 1024, 32}));
    }
    ASSERT_TRUE(store().writeBinary(kKey, block));
    auto bar = makeBar();
    // The same block at its full size is accepted, which proves that only the length was at fault
    // above.
    EXPECT_EQ(bar->windowRect(), (TRect{0, 0, 1024, 50}));
}

TEST_F(AppBarFormTest, TheAutoHideTimerRunsAtTheSlideTime) {
    auto bar = makeBar();
    EXPECT_TRUE(bar->AutoHideTimer()->isActive());
    EXPECT_EQ(bar->AutoHideTimer()->interval(), 400);
    bar->setSlideTime(250);
    EXPECT_EQ(bar->AutoHideTimer()->interval(), 250);
    bar->setSlideTime(0); // no slide, and no busy check either
    // A timer with an interval of 0 would fire on each pass of the event loop, so the interval has
    // a lower bound.
    EXPECT_EQ(bar->AutoHideTimer()->interval(), TAppBarForm::kMinimumCheckInterval);
}

// Registering comes apart from showing and must not count as a start-up.
TEST_F(AppBarFormTest, StartUpRunsOnceAfterTheFirstPaint) {
    auto bar = makeBar(false);
    bar->createAppBar(); // a main window may register before it is shown
    EXPECT_TRUE(shell->isRegistered(bar.get()));
    EXPECT_EQ(bar->startUps, 0);
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    // The start-up follows the paint through the event loop, so it may come a little after the
    // window is exposed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->startUps == 1; }));
    bar->repaint();
    bar->hide();
    bar->show();
    // Gives a second start-up that might be queued by the repaint or the new show time to run and
    // be counted.
    QTest::qWait(20);
    EXPECT_EQ(bar->startUps, 1);
}

} // namespace
} // namespace kv

// The download progress window on Qt's offscreen platform.
#include "ui/FProgressBar.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv {
namespace {

QLabel* labelOf(QWidget* window) {
    return window->findChild<QLabel*>(QStringLiteral("lblAPPLET"));
}

QProgressBar* barOf(QWidget* window) {
    return window->findChild<QProgressBar*>(QStringLiteral("progress"));
}

// Counts the progress windows that exist, hidden ones included, so a window that was merely hidden
// instead of destroyed still shows up in the count.
int windowsShown() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += qobject_cast<TfrmPROGRESSBAR*>(widget) != nullptr ? 1 : 0;
    }
    return count;
}

// Drives one TDownloadProgress through show, update and close, and inspects the window it owns in
// between. Closing in TearDown matters even after a failed ASSERT: windowsShown() looks at the
// whole application, so a leftover window would be counted by another test.
class ProgressBarTest : public ::testing::Test {
protected:
    void TearDown() override { progress.close(); }

    TDownloadProgress progress;
};

TEST_F(ProgressBarTest, ShowsThePackageAndTheBytesFetchedUntilClosed) {
    progress.show(QStringLiteral("orders.kvx"), 2000);
    // A QPointer turns null when its window is destroyed, which lets the test ask about the window
    // after close() without touching freed memory.
    const QPointer<TfrmPROGRESSBAR> window = progress.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Progress"));
    EXPECT_EQ(window->accessibleName(), QStringLiteral("Progress"));

    QLabel* label = labelOf(window);
    QProgressBar* bar = barOf(window);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Downloading : orders.kvx"));
    EXPECT_EQ(label->accessibleName(), label->text());
    EXPECT_EQ(label->pos(), QPoint(8, 8));
    EXPECT_GE(label->width(), 88);
    EXPECT_GE(label->width(), label->sizeHint().width()) << "the text is not cut";
    EXPECT_GE(label->height(), 17);
    // The bar spans x 8 to 400 and y 32 to 52, which fits the fixed 408 by 65 window and lies
    // below the label.
    EXPECT_EQ(bar->geometry(), QRect(8, 32, 393, 21));
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("Download progress"));
    EXPECT_EQ(bar->maximum(), 2000);
    EXPECT_EQ(bar->value(), 0);

    // The first update replaces the plain title with the byte count, and the accessible name has
    // to follow it.
    progress.update(500);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fetched 500 of 2000 bytes"));
    EXPECT_EQ(window->accessibleName(), window->windowTitle());
    EXPECT_EQ(bar->value(), 500);
    progress.update(2000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fetched 2000 of 2000 bytes"));
    EXPECT_EQ(bar->value(), 2000);

    progress.close();
    // Checked with no event loop turn after close(), so a deferred deletion such as deleteLater()
    // would fail here.
    EXPECT_TRUE(window.isNull()) << "destroyed, not hidden";
    EXPECT_EQ(progress.window(), nullptr);
}

TEST_F(ProgressBarTest, IsAFixedToolWindowOnTopWithoutButtonsInTheMiddleOfTheScreen) {
    progress.show(QStringLiteral("a.kvx"), 10);
    TfrmPROGRESSBAR* window = progress.window();
    ASSERT_NE(window, nullptr);
    const Qt::WindowFlags flags = window->windowFlags();
    // Window types share bits, so the masked value is compared whole. Testing for the Qt::Tool
    // bits alone would also accept Qt::SplashScreen, which contains them.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // CustomizeWindowHint switches off the default title bar hints. Without it the platform could
    // add back the buttons that the next loop expects to be absent.
    for (Qt::WindowType set :
         {Qt::WindowStaysOnTopHint, Qt::CustomizeWindowHint, Qt::WindowTitleHint}) {
        EXPECT_TRUE(flags.testFlag(set)) << set;
    }
    for (Qt::WindowType unset : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                 Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
        EXPECT_FALSE(flags.testFlag(unset)) << unset;
    }
    EXPECT_EQ(window->size(), QSize(408, 65));
    // Equal minimum and maximum sizes are what stop the window from being resized.
    EXPECT_EQ(window->minimumSize(), QSize(408, 65));
    EXPECT_EQ(window->maximumSize(), QSize(408, 65));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // One pixel of slack, because center() rounds to a whole pixel and a width of 408 has no
    // middle one.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 1);
}

// QProgressBar stores int values, so a size such as 6000000000 has to be scaled down, and the test
// compares ratios, not raw values. A position of 7000000000 out of 6000000000 must stop at a full
// bar. In the last case, 3 * 2^60 of 2^62, even multiplying the position by 4 before dividing
// would overflow qint64.
TEST_F(ProgressBarTest, KeepsTheBarProportionalForAnyByteCount) {
    const struct {
        qint64 maximum;
        qint64 position;
        double fraction;
    } cases[] = {
        {2000, 500, 0.25},
        {qint64(1) << 31, qint64(1) << 30, 0.5},
        {6'000'000'000, 1'500'000'000, 0.25},
        {6'000'000'000, 6'000'000'000, 1.0},
        {6'000'000'000, 7'000'000'000, 1.0},
        {qint64(1) << 62, qint64(3) << 60, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        // Shown again without a close() in between, so each case starts with a new window and its
        // own maximum.
        progress.show(QStringLiteral("big.kvx"), c.maximum);
        progress.update(c.position);
        TfrmPROGRESSBAR* window = progress.window();
        ASSERT_NE(window, nullptr);
        QProgressBar* bar = barOf(window);
        // Guards the division below, as a busy bar has a maximum of 0.
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_NEAR(double(bar->value()) / bar->maximum(), c.fraction, 1e-6);
        // The title keeps the real numbers, neither scaled nor capped: the overshooting case reads
        // "Fetched 7000000000 of 6000000000 bytes".
        EXPECT_EQ(window->windowTitle(),
                  QStringLiteral("Fetched %1 of %2 bytes").arg(c.position).arg(c.maximum));
    }
}

TEST_F(ProgressBarTest, DrawsTheBytesFetchedAsAGradientFromWhite) {
    progress.show(QStringLiteral("orders.kvx"), 2000);
    // Half of the total, so the fill ends at the middle of the bar and the samples below can be
    // placed on either side of that edge.
    progress.update(1000);
    QProgressBar* bar = barOf(progress.window());
    // grab() renders the widget into a pixmap. The sample positions are widget coordinates, which
    // match image pixels at a device pixel ratio of 1.
    const QImage image = bar->grab().toImage();
    const int y = bar->height() / 2;
    // Allows 8 steps per colour channel, since a sample need not sit exactly on the end of the
    // gradient.
    const auto near = [](const QColor& colour, int red, int green, int blue) {
        return std::abs(colour.red() - red) <= 8 && std::abs(colour.green() - green) <= 8 &&
               std::abs(colour.blue() - blue) <= 8;
    };
    EXPECT_TRUE(near(image.pixelColor(3, y), 255, 255, 255))
        << image.pixelColor(3, y).name().toStdString();
    // With a width of 393 this is x = 192, just inside the filled half.
    const QColor chunkEnd = image.pixelColor(bar->width() / 2 - 4, y);
    EXPECT_TRUE(near(chunkEnd, 240, 222, 159)) << chunkEnd.name().toStdString();
    // x = 294 at that width, well within the part not yet filled.
    const QColor rest = image.pixelColor(bar->width() * 3 / 4, y);
    EXPECT_TRUE(near(rest, 255, 255, 255)) << rest.name().toStdString();
}

TEST_F(ProgressBarTest, WorksWithoutAKnownSize) {
    progress.show(QStringLiteral("unknown.kvx"), 0);
    progress.update(10);
    TfrmPROGRESSBAR* window = progress.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Fetched 10 of 0 bytes"));
    // A range of 0 to 0 is how QProgressBar is told to show activity without a percentage.
    EXPECT_EQ(barOf(window)->maximum(), 0) << "a busy bar";
}

TEST_F(ProgressBarTest, DoesNothingWithoutAWindow) {
    // Both calls come before any show(), and close() is repeated, so neither may assume that a
    // window exists.
    progress.close();
    progress.update(5);
    progress.close();
    EXPECT_EQ(progress.window(), nullptr);
    EXPECT_EQ(windowsShown(), 0);

    // Deleted by someone else: forgotten, not touched.
    progress.show(QStringLiteral("a.kvx"), 10);
    // Bypasses close(), so the progress object has to notice by itself that its window is gone
    // before update() and close() run.
    delete progress.window();
    progress.update(5);
    EXPECT_EQ(progress.window(), nullptr);
    progress.close();
    EXPECT_EQ(windowsShown(), 0);
}

TEST_F(ProgressBarTest, GivesEachDownloadAFreshWindow) {
    progress.show(QStringLiteral("first.kvx"), 10);
    // Moves the first bar off zero, so that a reused window would give itself away by a value of 7
    // or a changed title.
    progress.update(7);
    const QPointer<TfrmPROGRESSBAR> first = progress.window();
    progress.show(QStringLiteral("second.kvx"), 20);
    TfrmPROGRESSBAR* second = progress.window();

    EXPECT_TRUE(first.isNull());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(windowsShown(), 1);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(labelOf(second)->text(), QStringLiteral("Downloading : second.kvx"));
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Progress"));
    EXPECT_EQ(barOf(second)->maximum(), 20);
    EXPECT_EQ(barOf(second)->value(), 0);
}

// By default a QLabel guesses the format and would render the first name in bold. text() returns
// the raw string either way, so the textFormat() check is the one that proves the markup is not
// interpreted.
TEST_F(ProgressBarTest, ShowsPackageNamesAsPlainText) {
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("<b>x</b>.kvx"), QStringLiteral("Downloading : <b>x</b>.kvx")},
        {QStringLiteral("a &amp; b.kvx"), QStringLiteral("Downloading : a &amp; b.kvx")},
    };
    for (const auto& c : cases) {
        progress.show(c.name, 10);
        QLabel* label = labelOf(progress.window());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), c.shown);
        EXPECT_GE(label->width(), label->sizeHint().width());
    }

    // Too long for the window: the middle gives way, the whole name stays at hand.
    const QString longName = QString(120, u'n') + QStringLiteral(".kvx");
    progress.show(longName, 10);
    QLabel* label = labelOf(progress.window());
    // right() is the last pixel inside the label, so this keeps the same margin of 8 on the right
    // as the label has on the left.
    EXPECT_LE(label->geometry().right(), 408 - 8);
    EXPECT_TRUE(label->text().endsWith(QStringLiteral(".kvx")));
    // The visible text is shortened, so the full name has to be reachable through the accessible
    // name and the tooltip.
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Downloading : ") + longName);
    EXPECT_EQ(label->toolTip(), label->accessibleName());
}

} // namespace
} // namespace kv

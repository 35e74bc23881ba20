// The application bar's geometry rules and its settings block.
#include "os/RegistryStore.h"
#include "support/TestEnvironment.h"
#include "ui/appbar/AppBarGeometry.h"
#include "ui/appbar/BarSettings.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstring>

namespace kv {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in namespace kv itself
// and not in the unnamed namespace below. Without it a failed comparison would not show the four
// sides in this form.
inline void PrintTo(const TRect& r, std::ostream* os) {
    *os << '(' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ')';
}

namespace {

// A screen with no bars on it. Only the two rectangles are set; the scroll bar and border sizes
// keep the defaults of TScreenMetrics, and the expected values below depend on them: x = 17
// already floats while x = 16 does not, and a hidden bar leaves 2 pixels.
TScreenMetrics screen1024() {
    TScreenMetrics m;
    m.screen = QSize(1024, 768);
    m.workArea = {0, 0, 1024, 768};
    return m;
}

// The low four bits allow the four docked edges and the fifth allows floating, so this mask and
// the next one share no bit.
constexpr TAppBarFlags kDockedOnly = 0x0f;
constexpr TAppBarFlags kFloatOnly = 0x10;

// stored is the edge the bar has now. It is the answer when neither the edge pointed at nor
// floating is allowed.
struct EdgeCase {
    TAppBarFlags flags;
    QPoint point;
    TAppBarEdge stored;
    TAppBarEdge expected;
};

// The offset from the screen's centre is compared crosswise, which divides the screen along its
// diagonals. {512, 700} is 0 across and 316 down; 768 * 0 is below 1024 * 316, so it is a top or
// bottom edge, and the positive offset makes it the bottom. The stored edge differs from the
// expected one except where staying put is the rule, so a function that just returned it would
// fail.
TEST(AppBarGeometry, EdgeFromPointTable) {
    const EdgeCase cases[] = {
        // 768 * 412 is not below 1024 * 84
        {kDockedOnly, {100, 300}, abeTop, abeLeft},
        {kDockedOnly, {512, 700}, abeTop, abeBottom},
        {kDockedOnly, {512, 10}, abeLeft, abeTop},
        {kDockedOnly, {1000, 384}, abeTop, abeRight},
        // 768 * 4 == 1024 * 3: a tie goes to the side edges
        {kDockedOnly, {508, 381}, abeTop, abeLeft},
        // inside the work area shrunk by the scroll bar sizes: floating
        {kAllAppBarFlags, {500, 400}, abeTop, abeFloat},
        {kAllAppBarFlags, {17, 17}, abeTop, abeFloat},
        {kAllAppBarFlags, {16, 300}, abeTop, abeLeft},
        {kAllAppBarFlags, {500, 755}, abeTop, abeBottom},
        // no docked edge allowed: floating wherever the cursor is
        {kFloatOnly, {2, 300}, abeTop, abeFloat},
        // the edge pointed at is not allowed: float if allowed, else stay
        {TAppBarFlags(appBarFlag(abfAllowTop) | appBarFlag(abfAllowFloat)),
         {2, 300},
         abeTop,
         abeFloat},
        {appBarFlag(abfAllowTop), {2, 300}, abeRight, abeRight},
        {appBarFlag(abfAllowTop), {512, 2}, abeRight, abeTop},
    };
    for (const EdgeCase& c : cases) {
        EXPECT_EQ(EdgeFromPoint(c.flags, c.point, screen1024(), c.stored), c.expected)
            << "flags " << int(c.flags) << " at " << c.point.x() << ", " << c.point.y();
    }
}

// With the work area starting at 40, a point at 50 is still within a scroll bar's height of its
// top and does not float. The diagonal rule then decides: 12 across and 334 up from the centre
// gives the top edge.
TEST(AppBarGeometry, EdgeFromPointUsesTheWorkAreaForFloating) {
    TScreenMetrics m = screen1024();
    m.workArea = {0, 40, 1024, 768}; // a bar at the top
    // 50 is inside the screen's shrunk area but not inside the work area's
    EXPECT_EQ(EdgeFromPoint(kAllAppBarFlags, {500, 50}, m, abeTop), abeTop);
    // Ten pixels lower the point clears the shrunk work area, so it floats.
    EXPECT_EQ(EdgeFromPoint(kAllAppBarFlags, {500, 60}, m, abeTop), abeFloat);
}

// base is the part of the size left out of the snapping, and an increment of 0 turns snapping off
// for that direction.
struct SizingCase {
    TSizingSide side;
    TRect proposed;
    QSize base;
    int horzInc, vertInc;
    TRect expected;
};

// Sizes round to the nearest increment, halves going up: 34 becomes 30 and 35 becomes 40. With a
// base of 5, 34 - 5 = 29 rounds to 30 and gives 35. Only the dragged side moves: from the left,
// {66, 100} is 34 wide, so left becomes 100 - 30 = 70. A drag at the bottom leaves the width of 34
// alone although its increment is 10, and a corner snaps both directions.
TEST(AppBarGeometry, SizingSnapsToIncrements) {
    const SizingCase cases[] = {
        {WMSZ_RIGHT, {0, 0, 34, 20}, {0, 0}, 10, 10, {0, 0, 30, 20}},
        {WMSZ_RIGHT, {0, 0, 35, 20}, {0, 0}, 10, 10, {0, 0, 40, 20}},
        {WMSZ_LEFT, {66, 0, 100, 20}, {0, 0}, 10, 10, {70, 0, 100, 20}},
        {WMSZ_RIGHT, {0, 0, 34, 20}, {5, 0}, 10, 10, {0, 0, 35, 20}},
        {WMSZ_RIGHT, {0, 0, 34, 20}, {0, 0}, 0, 10, {0, 0, 34, 20}},
        {WMSZ_BOTTOM, {0, 0, 34, 37}, {0, 0}, 10, 10, {0, 0, 34, 40}},
        {WMSZ_TOP, {0, 3, 34, 40}, {0, 0}, 10, 10, {0, 0, 34, 40}},
        {WMSZ_BOTTOMRIGHT, {0, 0, 34, 37}, {0, 0}, 10, 4, {0, 0, 30, 36}},
        {WMSZ_TOPLEFT, {6, 3, 40, 40}, {0, 0}, 10, 4, {10, 4, 40, 40}},
    };
    for (const SizingCase& c : cases) {
        EXPECT_EQ(SnapSizing(c.side, c.proposed, c.base, c.horzInc, c.vertInc), c.expected)
            << "side " << int(c.side);
    }
}

// rect supplies only the bar's thickness here; its place comes from the edge and the screen.
struct AutoHideCase {
    TAppBarEdge edge;
    bool show;
    TRect rect;
    TRect expected;
};

// A hidden bar keeps its full size and is pushed over the screen's edge until 2 pixels remain. At
// the bottom that is 768 - 2 = 766 to 766 + 32 = 798, and at the right 1022 to 1054.
TEST(AppBarGeometry, PlaceForAutoHideLeavesASliverOfTwoBorders) {
    const TRect horizontal{0, 0, 1024, 32};
    const TRect vertical{0, 0, 32, 768};
    const AutoHideCase cases[] = {
        {abeTop, true, horizontal, {0, 0, 1024, 32}},
        {abeTop, false, horizontal, {0, 2 - 32, 1024, 2}},
        {abeBottom, true, horizontal, {0, 736, 1024, 768}},
        {abeBottom, false, horizontal, {0, 766, 1024, 798}},
        {abeLeft, true, vertical, {0, 0, 32, 768}},
        {abeLeft, false, vertical, {2 - 32, 0, 2, 768}},
        {abeRight, true, vertical, {992, 0, 1024, 768}},
        {abeRight, false, vertical, {1022, 0, 1054, 768}},
    };
    for (const AutoHideCase& c : cases) {
        // The result may be empty, and an empty one compares unequal to any rectangle, so these
        // cases also prove that a place was found.
        EXPECT_EQ(PlaceForAutoHide(c.edge, true, c.show, c.rect, screen1024()), c.expected)
            << "edge " << int(c.edge) << (c.show ? " shown" : " hidden");
    }
    // No rectangle comes back when auto-hide is off or when the edge is not one of the four docked
    // ones, so callers must check the result before using it.
    EXPECT_FALSE(PlaceForAutoHide(abeTop, false, false, horizontal, screen1024()));
    EXPECT_FALSE(PlaceForAutoHide(abeFloat, true, false, horizontal, screen1024()));
    EXPECT_FALSE(PlaceForAutoHide(abeUnknown, true, false, horizontal, screen1024()));
}

// The whole screen is offered to the query first, and the strip is cut from what comes back. At
// the bottom the query lowers 768 to 728, so the strip runs from 728 - 32 = 696 to 728. Cutting
// before asking would give a strip on top of the task bar. Side edges use the 50, top and bottom
// the 32.
TEST(AppBarGeometry, QueryDockRectCutsTheQueriedAreaToAStrip) {
    int queries = 0;
    // A 40-pixel task bar at the bottom.
    const TQueryPos taskbarBelow = [&](TAppBarEdge, TRect& rc) {
        // The count shows which calls ask the shell at all.
        ++queries;
        // Taking the minimum means the query can only shrink the rectangle and never stretch one
        // that already ends higher.
        rc.bottom = std::min(rc.bottom, 728);
    };
    const QSize screen(1024, 768);
    // The parentheses around the expected rectangle are needed because braces do not stop the
    // preprocessor from splitting macro arguments at commas.
    EXPECT_EQ(QueryDockRect(abeLeft, {}, screen, false, 50, 32, taskbarBelow),
              (TRect{0, 0, 50, 728}));
    EXPECT_EQ(QueryDockRect(abeTop, {}, screen, false, 50, 32, taskbarBelow),
              (TRect{0, 0, 1024, 32}));
    EXPECT_EQ(QueryDockRect(abeRight, {}, screen, false, 50, 32, taskbarBelow),
              (TRect{974, 0, 1024, 728}));
    EXPECT_EQ(QueryDockRect(abeBottom, {}, screen, false, 50, 32, taskbarBelow),
              (TRect{0, 696, 1024, 728}));
    // One query for each of the four docked edges.
    EXPECT_EQ(queries, 4);
    // An auto-hide bar does not ask: it covers the task bar's strip.
    EXPECT_EQ(QueryDockRect(abeBottom, {}, screen, true, 50, 32, taskbarBelow),
              (TRect{0, 736, 1024, 768}));
    const TRect floating{10, 20, 110, 60};
    // A floating bar gets its own rectangle back unchanged.
    EXPECT_EQ(QueryDockRect(abeFloat, floating, screen, false, 50, 32, taskbarBelow), floating);
    // The count has not moved, so neither the auto-hide bar nor the floating one asked.
    EXPECT_EQ(queries, 4);
}

// Each strip moves only the side named by its edge. The left strip {0, 32, 50, 728} sets left to
// 50 and leaves top and bottom to the other bars. The empty strip must be skipped: used as it
// stands, it would pull the right side to 0.
TEST(AppBarGeometry, QueryPositionSubtractsOtherBarsFromTheirOwnSides) {
    const std::vector<TReservedStrip> others = {
        {abeTop, {0, 0, 1024, 32}},
        {abeBottom, {0, 728, 1024, 768}},
        {abeLeft, {0, 32, 50, 728}},
        {abeRight, {0, 0, 0, 0}}, // registered, reserving nothing
    };
    EXPECT_EQ(SubtractBarStrips({0, 0, 1024, 768}, others), (TRect{50, 32, 1024, 728}));
    EXPECT_EQ(SubtractBarStrips({0, 0, 1024, 768}, {}), (TRect{0, 0, 1024, 768}));
}

// code is the plain hit-test answer that the adjustment starts from; a zero increment means the
// bar cannot be sized in that direction.
struct HitCase {
    THitTest code;
    TAppBarEdge edge;
    int horzInc, vertInc;
    QPoint point;
    bool down, overControl;
    THitTest expected;
};

// A corner loses the direction that may not size: HTTOPLEFT with a horizontal increment of 0
// becomes HTTOP, and with both at 0 it becomes HTBORDER. A docked bar sizes only on the side
// facing the middle of the screen, so at the top HTBOTTOMLEFT becomes HTBOTTOM and HTTOP becomes
// HTBORDER.
TEST(AppBarGeometry, HitTestTable) {
    const TRect client{3, 3, 97, 29}; // of a window (0, 0, 100, 32)
    const HitCase cases[] = {
        // free spots drag the bar; controls and the released button do not
        {HTCLIENT, abeTop, 1, 1, {50, 10}, true, false, HTCAPTION},
        {HTCLIENT, abeTop, 1, 1, {50, 10}, true, true, HTCLIENT},
        {HTCLIENT, abeTop, 1, 1, {50, 10}, false, false, HTCLIENT},
        // floating: the increments decide which sides size
        {HTLEFT, abeFloat, 0, 1, {1, 10}, false, false, HTBORDER},
        {HTRIGHT, abeFloat, 1, 1, {98, 10}, false, false, HTRIGHT},
        {HTTOP, abeFloat, 1, 0, {50, 1}, false, false, HTBORDER},
        {HTTOPLEFT, abeFloat, 0, 0, {1, 1}, false, false, HTBORDER},
        {HTTOPLEFT, abeFloat, 0, 1, {1, 1}, false, false, HTTOP},
        {HTBOTTOMRIGHT, abeFloat, 0, 1, {98, 30}, false, false, HTBOTTOM},
        {HTBOTTOMRIGHT, abeFloat, 1, 0, {98, 30}, false, false, HTRIGHT},
        {HTTOPRIGHT, abeFloat, 1, 1, {98, 1}, false, false, HTTOPRIGHT},
        // docked: only the inner side sizes
        {HTBOTTOM, abeTop, 1, 1, {50, 30}, false, false, HTBOTTOM},
        {HTBOTTOMLEFT, abeTop, 1, 1, {1, 30}, false, false, HTBOTTOM},
        {HTTOP, abeTop, 1, 1, {50, 1}, false, false, HTBORDER},
        {HTBOTTOM, abeTop, 1, 0, {50, 30}, false, false, HTBORDER},
        {HTRIGHT, abeLeft, 1, 1, {98, 10}, false, false, HTRIGHT},
        {HTLEFT, abeLeft, 1, 1, {1, 10}, false, false, HTBORDER},
        {HTRIGHT, abeLeft, 0, 1, {98, 10}, false, false, HTBORDER},
        {HTLEFT, abeRight, 1, 1, {1, 10}, false, false, HTLEFT},
        {HTTOP, abeBottom, 1, 1, {50, 1}, false, false, HTTOP},
        {HTLEFT, abeBottom, 1, 1, {1, 10}, false, false, HTBORDER},
    };
    for (const HitCase& c : cases) {
        THitTestInput in;
        in.code = c.code;
        in.edge = c.edge;
        in.horzSizeInc = c.horzInc;
        in.vertSizeInc = c.vertInc;
        in.point = c.point;
        in.client = client;
        in.primaryButtonDown = c.down;
        in.overControl = c.overControl;
        EXPECT_EQ(AdjustHitTest(in), c.expected)
            << "code " << int(c.code) << " edge " << int(c.edge);
    }
}

// The frame is 3 pixels wide on each side. Right and bottom are exclusive, so x = 99 is the last
// column of the window and x = 100 is outside it. A point in two frame sides at once, such as {1,
// 1}, names the corner.
TEST(AppBarGeometry, DefaultHitTestNamesTheFramePart) {
    const TRect window{0, 0, 100, 32};
    const TRect client{3, 3, 97, 29};
    EXPECT_EQ(DefaultHitTest(window, client, {50, 10}), HTCLIENT);
    EXPECT_EQ(DefaultHitTest(window, client, {50, 30}), HTBOTTOM);
    EXPECT_EQ(DefaultHitTest(window, client, {1, 1}), HTTOPLEFT);
    EXPECT_EQ(DefaultHitTest(window, client, {99, 10}), HTRIGHT);
    EXPECT_EQ(DefaultHitTest(window, client, {100, 10}), HTNOWHERE);
}

// Each side moves by its own share of the way. Halfway through, top is -30 - (-30 - 0) * 200 / 400
// = -15 and bottom is 2 - (2 - 32) * 200 / 400 = 17. The first and last steps must hit the end
// rectangles exactly.
TEST(AppBarGeometry, SlideStepsTruncateTowardZero) {
    const TRect hidden{0, -30, 1024, 2};
    const TRect shown{0, 0, 1024, 32};
    EXPECT_EQ(SlideStep(hidden, shown, 0, 400), hidden);
    EXPECT_EQ(SlideStep(hidden, shown, 200, 400), (TRect{0, -15, 1024, 17}));
    EXPECT_EQ(SlideStep(hidden, shown, 400, 400), shown);
    // 0 - (0 - 7) * 1 / 3: -7 / 3 truncates to -2, so the step lands on 2 (flooring gives 3)
    EXPECT_EQ(SlideStep({0, 0, 10, 10}, {7, 0, 17, 10}, 1, 3), (TRect{2, 0, 12, 10}));
    // the size moves too
    EXPECT_EQ(SlideStep({0, 0, 100, 10}, {0, 0, 200, 50}, 1, 2), (TRect{0, 0, 150, 30}));
}

// The cursor holds the middle of the top side: 201 / 2 is 100 in whole numbers, so left is 500 -
// 100 = 400. After a drop the first argument is the edge the bar had before.
TEST(AppBarGeometry, FloatingRectangleAtTheCursorAndAfterADrop) {
    EXPECT_EQ(FloatRectAtCursor({500, 400}, {0, 0, 201, 40}), (TRect{400, 400, 601, 440}));
    const TRect work{0, 0, 1024, 728};
    const TRect previous{10, 10, 210, 50};
    // it floated before: the window's own rectangle
    EXPECT_EQ(FloatRectAfterDrop(abeFloat, {5, 5, 2000, 50}, previous, work),
              (TRect{5, 5, 2000, 50}));
    // it was docked: position and size of the window
    EXPECT_EQ(FloatRectAfterDrop(abeTop, {100, 100, 400, 140}, previous, work),
              (TRect{100, 100, 400, 140}));
    // a dropped strip as wide as the work area keeps the previous floating size
    EXPECT_EQ(FloatRectAfterDrop(abeTop, {0, 100, 1024, 132}, previous, work),
              (TRect{0, 100, 200, 140}));
    // The same rule by height: 728 fills the work area, so the size falls back to the previous 200
    // by 40 at the dropped position.
    EXPECT_EQ(FloatRectAfterDrop(abeLeft, {0, 0, 32, 728}, previous, work), (TRect{0, 0, 200, 40}));
}

// The limits are the floating minimum and maximum followed by the docked ones. Docked, only the
// thickness is limited and the length may span the screen, so the left edge allows 300 by 768 and
// the bottom 1024 by 200.
TEST(AppBarGeometry, TrackLimitsPerEdge) {
    const TSizeLimits limits{{50, 20}, {800, 600}, {10, 12}, {300, 200}};
    const QSize screen(1024, 768);
    const TTrackLimits floating = TrackLimits(abeFloat, limits, screen);
    EXPECT_EQ(floating.minimum, QSize(50, 20));
    EXPECT_EQ(floating.maximum, QSize(800, 600));
    const TTrackLimits left = TrackLimits(abeLeft, limits, screen);
    EXPECT_EQ(left.minimum, QSize(10, 12));
    EXPECT_EQ(left.maximum, QSize(300, 768));
    EXPECT_EQ(TrackLimits(abeBottom, limits, screen).maximum, QSize(1024, 200));
}

// ---- the settings block

qint32 intAt(const QByteArray& block, int offset) {
    // Copied instead of read through a cast pointer, since the bytes carry no promise of
    // alignment. The offset is not checked: the caller must leave four bytes after it.
    qint32 value = 0;
    std::memcpy(&value, block.constData() + offset, 4); // the test machine is little-endian
    return value;
}

// The two tables together cover all 84 bytes, padding included, so a field that moves or a padding
// byte that is not zero is noticed. Stored blocks depend on these offsets.
TEST(BarSettingsBlock, DefaultsAtTheirOffsets) {
    const QByteArray block = EncodeBarSettings(DefaultBarSettings(QSize(1024, 768)));
    // An assertion, not an expectation, because the reads below would run past the end of a
    // shorter block.
    ASSERT_EQ(block.size(), 84);
    const std::pair<int, qint32> ints[] = {
        {0, 84}, {12, 400}, {16, 1}, {20, 1},    {24, 32},  {28, 32}, {32, 0}, {36, 0},   {40, 0},
        {44, 0}, {48, 0},   {52, 0}, {56, 1024}, {60, 768}, {64, 0},  {68, 0}, {72, 512}, {76, 384},
    };
    for (const auto& [offset, value] : ints) {
        EXPECT_EQ(intAt(block, offset), value) << "offset " << offset;
    }
    const std::pair<int, int> bytes[] = {
        {4, abeFloat},           {5, 31}, {6, 0},  {7, 1}, {8, 1}, {9, 0}, {10, 0}, {11, 0},
        {80, abtFloatDependent}, {81, 0}, {82, 0}, {83, 0}};
    for (const auto& [offset, value] : bytes) {
        // Going through quint8 keeps bytes above 127 from turning negative where char is signed.
        EXPECT_EQ(int(quint8(block.at(offset))), value) << "offset " << offset;
    }
    // the screen's odd half is truncated
    EXPECT_EQ(DefaultBarSettings(QSize(1023, 767)).maxVertDockSize, 511);
}

// Each value differs from its default and the numbers differ from each other, so a field that is
// skipped or swapped with another cannot go unnoticed. Keep this true when adding a field.
TBarSettings distinctSettings() {
    TBarSettings s;
    s.edge = abeRight;
    // Binary 10101: set and clear bits alternate, so a lost or shifted bit shows.
    s.flags = 0x15;
    s.autoHide = true;
    s.alwaysOnTop = false;
    s.slideEffect = false;
    s.slideTime = 250;
    s.horzSizeInc = 3;
    s.vertSizeInc = 4;
    s.vertDockSize = 60;
    s.horzDockSize = 28;
    // A negative left side is valid, as on a screen to the left of the main one, and must survive
    // as a signed number.
    s.floatRect = {-100, 20, 300, 70};
    s.minWidth = 11;
    s.minHeight = 12;
    s.maxWidth = 1300;
    s.maxHeight = 1400;
    s.minVertDockSize = 15;
    s.minHorzDockSize = 16;
    s.maxVertDockSize = 500;
    s.maxHorzDockSize = 400;
    s.taskEntry = abtShow;
    return s;
}

// A round trip alone would pass if encoder and decoder shared the same wrong offset, so two values
// are also checked at their places in the block.
TEST(BarSettingsBlock, RoundTripKeepsEveryField) {
    const TBarSettings s = distinctSettings();
    const QByteArray block = EncodeBarSettings(s);
    EXPECT_EQ(intAt(block, 32), -100);
    EXPECT_EQ(int(block.at(4)), abeRight);
    TBarSettings read = DefaultBarSettings(QSize(800, 600));
    ASSERT_TRUE(DecodeBarSettings(block, read));
    EXPECT_EQ(read, s);
    // Encoding again must give the same bytes, which also covers the padding.
    EXPECT_EQ(EncodeBarSettings(read), block);
}

TEST(BarSettingsBlock, WrongSizesLeaveTheSettingsInForce) {
    const TBarSettings defaults = DefaultBarSettings(QSize(1024, 768));
    const QByteArray block = EncodeBarSettings(distinctSettings());
    // Lengths of 0, 83, 85 and 168 bytes: only exactly 84 is accepted, so neither a short block
    // nor one with a valid beginning is read in part.
    for (const QByteArray& bad : {QByteArray(), block.left(83), block + '\0', block + block}) {
        TBarSettings s = defaults;
        EXPECT_FALSE(DecodeBarSettings(bad, s)) << bad.size() << " bytes";
        EXPECT_EQ(s, defaults);
    }
}

// A block of the right size is accepted whatever it holds, and each bad value is repaired on its
// own. An unknown edge or task entry takes its default, surplus flag bits are masked off (0xff to
// 0x1f), and any Boolean byte other than 0 counts as true.
TEST(BarSettingsBlock, GarbageValuesAreKeptInRange) {
    QByteArray block = EncodeBarSettings(distinctSettings());
    block[4] = char(9);    // no such edge
    block[5] = char(0xff); // three bits too many
    block[6] = char(7);    // a Boolean that is neither 0 nor 1
    block[80] = char(200); // no such task entry
    const qint32 negative = -5;
    std::memcpy(block.data() + 12, &negative, 4); // slide time
    std::memcpy(block.data() + 24, &negative, 4); // dock width
    const qint32 huge = 0x7fffffff;
    std::memcpy(block.data() + 16, &huge, 4); // size increment
    std::memcpy(block.data() + 40, &huge, 4); // float right
    TBarSettings s = DefaultBarSettings(QSize(1024, 768));
    ASSERT_TRUE(DecodeBarSettings(block, s));
    EXPECT_EQ(s.edge, abeFloat);
    EXPECT_EQ(s.flags, 0x1f);
    EXPECT_TRUE(s.autoHide);
    EXPECT_EQ(s.taskEntry, abtFloatDependent);
    // A negative slide time gives 400, the value s already had, whereas the negative dock width
    // below is raised to 0.
    EXPECT_EQ(s.slideTime, 400);
    EXPECT_EQ(s.vertDockSize, 0);
    // The upper bound is 65535, for the increments as well as for the floating rectangle.
    EXPECT_EQ(s.horzSizeInc, 65535);
    EXPECT_EQ(s.floatRect.right, 65535);
    EXPECT_EQ(s.horzDockSize, 28); // the rest is read as it stands
}

// ---- the registry-like store

TEST(RegistryStore, BinaryValuesRoundTripUnderTheirKey) {
    test::TestEnvironment env;
    RegistryStore store(env.path(QStringLiteral("config/kvebiz/registry.conf")));
    const QString key = QStringLiteral("Software\\kvebiz");
    EXPECT_FALSE(store.readBinary(key));
    EXPECT_FALSE(QFile::exists(store.fileName())) << "reading never creates the key";
    // The length is given because the first byte is zero and would otherwise end the string. The
    // others are line breaks and signs with a meaning in an INI file, which must come back
    // unchanged.
    const QByteArray bytes("\x00\x01\xff\r\n=;", 7);
    ASSERT_TRUE(store.writeBinary(key, bytes));
    EXPECT_EQ(store.readBinary(key), bytes);
    EXPECT_FALSE(store.readBinary(QStringLiteral("Software\\other")));
    // A named value is separate from the key's default value, so having one does not provide the
    // other.
    EXPECT_FALSE(store.readBinary(key, QStringLiteral("named")));
    // the file keeps the key as a group and the default value under "Default"
    const QSettings raw(store.fileName(), QSettings::IniFormat);
    // Backslashes in the key become group separators, so the key is read here with slashes.
    EXPECT_EQ(raw.value(QStringLiteral("Software/kvebiz/Default")).toByteArray(), bytes);
}

// Both values exist, but a text or a number is reported as absent instead of being handed over as
// bytes.
TEST(RegistryStore, AValueThatIsNotBinaryIsNotRead) {
    test::TestEnvironment env;
    env.writeFile(QStringLiteral("registry.conf"),
                  "[Software]\nkvebiz\\Default=plain text\nkvebiz\\Number=12\n");
    const RegistryStore store(env.path(QStringLiteral("registry.conf")));
    EXPECT_FALSE(store.readBinary(QStringLiteral("Software\\kvebiz")));
    EXPECT_FALSE(store.readBinary(QStringLiteral("Software\\kvebiz"), QStringLiteral("Number")));
}

// The parent of the store's path is an ordinary file, so the write fails whatever rights the test
// runs with.
TEST(RegistryStore, AnUnwritableStoreSaysSo) {
    test::TestEnvironment env;
    env.writeFile(QStringLiteral("blocker"), "a file where a folder should be");
    RegistryStore store(env.path(QStringLiteral("blocker/registry.conf")));
    EXPECT_FALSE(store.writeBinary(QStringLiteral("Software\\kvebiz"), QByteArray("x")));
}

} // namespace
} // namespace kv

#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

// Where the bar sits; the first four are the docked edges and the shell's edge codes.
enum TAppBarEdge : quint8 { abeLeft, abeTop, abeRight, abeBottom, abeUnknown, abeFloat };

// The places the user may drag the bar to, one bit each in TAppBarFlags.
enum TAppBarFlag : quint8 {
    abfAllowLeft,
    abfAllowTop,
    abfAllowRight,
    abfAllowBottom,
    abfAllowFloat
};
using TAppBarFlags = quint8;
inline constexpr TAppBarFlags kAllAppBarFlags = 0x1f;
constexpr TAppBarFlags appBarFlag(TAppBarFlag flag) {
    return TAppBarFlags(1u << flag);
}
constexpr bool hasAppBarFlag(TAppBarFlags flags, TAppBarFlag flag) {
    return (flags & appBarFlag(flag)) != 0;
}

// Whether the program's task bar button shows always, never, or only while the bar floats.
enum TAppBarTaskEntry : quint8 { abtShow, abtHide, abtFloatDependent };

// A rectangle as the shell keeps it: right and bottom lie just outside.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(QPoint p) const {
        return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom;
    }
    QRect toQRect() const { return {left, top, width(), height()}; }
    static TRect fromQRect(const QRect& r) {
        return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    }
    static TRect fromSize(int left, int top, int width, int height) {
        return {left, top, left + width, top + height};
    }
    bool operator==(const TRect&) const = default;
};

bool IsVerticalEdge(TAppBarEdge edge);   // left or right
bool IsHorizontalEdge(TAppBarEdge edge); // top or bottom
bool IsDockedEdge(TAppBarEdge edge);     // one of the four screen edges

// The screen as the bar sees it, with the system metrics the rules use. X11 has no such
// metrics; these are the values a standard desktop reports.
struct TScreenMetrics {
    QSize screen;   // the whole screen, from (0, 0)
    TRect workArea; // the screen less every reserved strip
    int cxBorder = 1;
    int cyBorder = 1;
    int cxVScroll = 17;
    int cyHScroll = 17;
    int cxDoubleClk = 4;
    int cyDoubleClk = 4;
};

// The edge the bar goes to when the cursor is at point while dragging.
//   on a 1024 x 768 screen, no float allowed: (100, 300) -> abeLeft, (512, 700) -> abeBottom
TAppBarEdge EdgeFromPoint(TAppBarFlags flags, QPoint point, const TScreenMetrics& metrics,
                          TAppBarEdge storedEdge);

// The side (or corner) being dragged while sizing, as the shell numbers them.
enum TSizingSide : quint8 {
    WMSZ_LEFT = 1,
    WMSZ_RIGHT,
    WMSZ_TOP,
    WMSZ_TOPLEFT,
    WMSZ_TOPRIGHT,
    WMSZ_BOTTOM,
    WMSZ_BOTTOMLEFT,
    WMSZ_BOTTOMRIGHT
};

// The proposed rectangle with its width and height snapped to base + a multiple of the
// increments (0: free), moving only the dragged side(s).
//   increment 10, base 0: a width of 34 becomes 30, 35 becomes 40
TRect SnapSizing(TSizingSide side, TRect proposed, QSize base, int horzInc, int vertInc);

// Where an auto-hide bar of rect's size sits shown or hidden (a sliver of two borders left on
// the screen); nullopt when the edge is not docked or auto-hide is off.
std::optional<TRect> PlaceForAutoHide(TAppBarEdge edge, bool autoHide, bool show, TRect rect,
                                      const TScreenMetrics& metrics);

// Shrinks rect for edge around other bars (the shell's query), in place.
using TQueryPos = std::function<void(TAppBarEdge edge, TRect& rect)>;

// The strip a bar docked at edge takes: the whole screen, less what the shell reserves for
// other bars unless auto-hiding, cut to the dock size. A floating bar keeps rect.
TRect QueryDockRect(TAppBarEdge edge, TRect rect, QSize screen, bool autoHide, int vertDockSize,
                    int horzDockSize, const TQueryPos& queryPos);

// A bar some shell knows of: its edge and the strip it reserves.
struct TReservedStrip {
    TAppBarEdge edge = abeUnknown;
    TRect rect;
};

// What the shell answers a position query with: rect less the strips of the other bars, each
// taken off the side of the screen it is docked to.
TRect SubtractBarStrips(TRect rect, const std::vector<TReservedStrip>& others);

// Hit-test codes, numbered as the shell numbers them.
enum THitTest : qint8 {
    HTNOWHERE = 0,
    HTCLIENT = 1,
    HTCAPTION = 2,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
    HTBORDER = 18
};

// The frame part under point for a window rect whose client part is client, sizing borders
// of border pixels around it.
THitTest DefaultHitTest(TRect window, TRect client, QPoint point);

// What the bar makes of a default hit-test result: free spots drag the bar, and only the
// sides the increments and the edge allow size it.
struct THitTestInput {
    THitTest code = HTNOWHERE;
    TAppBarEdge edge = abeFloat;
    int horzSizeInc = 1;
    int vertSizeInc = 1;
    QPoint point;
    TRect client;
    bool primaryButtonDown = false;
    bool overControl = false; // a control that takes the mouse itself lies under the cursor
};
THitTest AdjustHitTest(const THitTestInput& in);

// The rectangle of one slide step dt milliseconds into a slide of slideTime from start to
// target (32-bit arithmetic, multiplying first, truncating).
TRect SlideStep(TRect start, TRect target, int dt, int slideTime);

// The floating rectangle's size placed under the cursor: centred on it, its top at it.
TRect FloatRectAtCursor(QPoint cursor, TRect floatRect);

// The floating rectangle after a drag that ended floating: the window's own rectangle when
// it floated before; otherwise its position with its size, unless that size fills the work
// area in either direction, when the previous floating size stays.
TRect FloatRectAfterDrop(TAppBarEdge storedEdge, TRect window, TRect floatRect, TRect workArea);

// The smallest and largest size the window may be given at an edge.
struct TTrackLimits {
    QSize minimum;
    QSize maximum;
};
struct TSizeLimits {
    QSize minFloat, maxFloat; // MinWidth/MinHeight, MaxWidth/MaxHeight
    QSize minDock, maxDock;   // (MinVertDockSize, MinHorzDockSize), (MaxVert.., MaxHorz..)
};
TTrackLimits TrackLimits(TAppBarEdge edge, const TSizeLimits& limits, QSize screen);

} // namespace kv

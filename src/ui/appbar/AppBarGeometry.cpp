/*
 * Computes where an application bar goes and what the mouse does to it, purely from its arguments
 * and with no state kept between calls. During a move, a cursor position becomes an edge, and the
 * edge becomes a docked rectangle or leaves a floating one as it is. During sizing, a hit-test
 * code is first found from plain rectangles, then adjusted to the edge and the size increments,
 * and the resulting rectangle is snapped to a grid. Rectangles are half-open: right and bottom lie
 * just outside.
 */
#include "ui/appbar/AppBarGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace kv {

bool IsVerticalEdge(TAppBarEdge edge) {
    return edge == abeLeft || edge == abeRight;
}

bool IsHorizontalEdge(TAppBarEdge edge) {
    return edge == abeTop || edge == abeBottom;
}

// This relies on the order of the enumeration: the four docked edges must not be numbered above
// abeBottom, and the floating and unknown values must come after it.
bool IsDockedEdge(TAppBarEdge edge) {
    return edge <= abeBottom;
}

TAppBarEdge EdgeFromPoint(TAppBarFlags flags, QPoint point, const TScreenMetrics& metrics,
                          TAppBarEdge storedEdge) {
    const bool allowFloat = hasAppBarFlag(flags, abfAllowFloat);
    if (allowFloat) {
        const TRect inner{metrics.workArea.left + metrics.cxVScroll,
                          metrics.workArea.top + metrics.cyHScroll,
                          metrics.workArea.right - metrics.cxVScroll,
                          metrics.workArea.bottom - metrics.cyHScroll};
        // Floating wins anywhere deeper inside the work area than a scroll bar's thickness, so
        // docking needs the cursor close to a border. With none of the low four flag bits set, the
        // answer is floating at any point.
        if (inner.contains(point) || (flags & 0x0f) == 0) {
            return abeFloat;
        }
    }
    const int width = metrics.screen.width();
    const int height = metrics.screen.height();
    const int dx = point.x() - width / 2;
    const int dy = point.y() - height / 2;
    // 64-bit products: a point far off a large screen must not overflow.
    TAppBarEdge candidate;
    // The screen's diagonals divide it into four triangles, one for each edge. On 1920 by 1080,
    // the point (960, 100) gives dx 0 and dy -440, so 0 < 1920 * 440 and the top is chosen. A
    // point exactly on a diagonal goes to the left or right.
    if (qint64(height) * std::abs(dx) < qint64(width) * std::abs(dy)) {
        candidate = dy < 0 ? abeTop : abeBottom;
    } else {
        candidate = dx < 0 ? abeLeft : abeRight;
    }
    // The edge value is cast directly to a flag, so the numbering of the two enumerations has to
    // correspond.
    if (hasAppBarFlag(flags, TAppBarFlag(candidate))) {
        return candidate;
    }
    return allowFloat ? abeFloat : storedEdge;
}

namespace {

// Rounds a length to the nearest step counted from base. With base 100 and increment 10, a length
// of 107 gives (107 + 5 - 100) / 10 = 1 and so 110, while 104 gives 100. The base is an origin,
// not a lower bound. A zero increment turns snapping off and also avoids the division by zero.
int snapLength(int low, int high, int base, int increment) {
    if (increment == 0) {
        return high - low;
    }
    return base + increment * ((high + increment / 2 - low - base) / increment);
}

} // namespace

// Both lengths are snapped, but only the dragged sides move, each measured from its opposite side.
// The anchored sides therefore never shift, and an axis that is not being dragged keeps its
// proposed size even when it is off the grid.
TRect SnapSizing(TSizingSide side, TRect proposed, QSize base, int horzInc, int vertInc) {
    const int width = snapLength(proposed.left, proposed.right, base.width(), horzInc);
    const int height = snapLength(proposed.top, proposed.bottom, base.height(), vertInc);
    TRect r = proposed;
    const bool left = side == WMSZ_LEFT || side == WMSZ_TOPLEFT || side == WMSZ_BOTTOMLEFT;
    const bool right = side == WMSZ_RIGHT || side == WMSZ_TOPRIGHT || side == WMSZ_BOTTOMRIGHT;
    const bool top = side == WMSZ_TOP || side == WMSZ_TOPLEFT || side == WMSZ_TOPRIGHT;
    const bool bottom = side == WMSZ_BOTTOM || side == WMSZ_BOTTOMLEFT || side == WMSZ_BOTTOMRIGHT;
    if (left) {
        r.left = r.right - width;
    }
    if (right) {
        r.right = r.left + width;
    }
    if (top) {
        r.top = r.bottom - height;
    }
    if (bottom) {
        r.bottom = r.top + height;
    }
    return r;
}

// Returns nullopt when the bar is not docked or does not auto-hide, which leaves the rectangle to
// the caller. The size is never changed, only the corner.
std::optional<TRect> PlaceForAutoHide(TAppBarEdge edge, bool autoHide, bool show, TRect rect,
                                      const TScreenMetrics& metrics) {
    if (!IsDockedEdge(edge) || !autoHide) {
        return std::nullopt;
    }
    const int width = rect.width();
    const int height = rect.height();
    const int screenWidth = metrics.screen.width();
    const int screenHeight = metrics.screen.height();
    QPoint corner;
    switch (edge) {
    // A hidden bar leaves two border widths on screen for the cursor to reach. With a width of 60
    // and cxBorder 1, the left corner is 2 - 60 = -58, so the bar ends at x = 2.
    case abeLeft:
        corner = show ? QPoint(0, 0) : QPoint(2 * metrics.cxBorder - width, 0);
        break;
    case abeTop:
        corner = show ? QPoint(0, 0) : QPoint(0, 2 * metrics.cyBorder - height);
        break;
    case abeRight:
        corner =
            show ? QPoint(screenWidth - width, 0) : QPoint(screenWidth - 2 * metrics.cxBorder, 0);
        break;
    default:
        corner = show ? QPoint(0, screenHeight - height)
                      : QPoint(0, screenHeight - 2 * metrics.cyBorder);
        break;
    }
    return TRect::fromSize(corner.x(), corner.y(), width, height);
}

TRect QueryDockRect(TAppBarEdge edge, TRect rect, QSize screen, bool autoHide, int vertDockSize,
                    int horzDockSize, const TQueryPos& queryPos) {
    if (!IsDockedEdge(edge)) {
        return rect;
    }
    TRect r{0, 0, screen.width(), screen.height()};
    // An auto-hide bar skips the query and spans the whole screen side, since it does not
    // negotiate for space with other bars.
    if (!autoHide && queryPos) {
        queryPos(edge, r);
    }
    // The thickness is applied after the query and measured from the outer side, because the query
    // may have moved that side. If it raises the bottom from 1080 to 1040, a bar 50 high gets its
    // top at 990.
    switch (edge) {
    case abeLeft:
        r.right = r.left + vertDockSize;
        break;
    case abeTop:
        r.bottom = r.top + horzDockSize;
        break;
    case abeRight:
        r.left = r.right - vertDockSize;
        break;
    default:
        r.top = r.bottom - horzDockSize;
        break;
    }
    return r;
}

TRect SubtractBarStrips(TRect rect, const std::vector<TReservedStrip>& others) {
    for (const TReservedStrip& other : others) {
        // An empty strip reserves nothing, yet its coordinates could still pull a side in: a right
        // strip of all zeros would set rect.right to 0.
        if (other.rect.isEmpty()) {
            continue;
        }
        switch (other.edge) {
        case abeLeft:
            // Taking the maximum or minimum makes the order of the strips irrelevant and keeps
            // overlaps from counting twice. Top strips ending at 30 and 50 give a top of 50, not
            // 80.
            rect.left = std::max(rect.left, other.rect.right);
            break;
        case abeTop:
            rect.top = std::max(rect.top, other.rect.bottom);
            break;
        case abeRight:
            rect.right = std::min(rect.right, other.rect.left);
            break;
        case abeBottom:
            rect.bottom = std::min(rect.bottom, other.rect.top);
            break;
        default:
            break;
        }
    }
    return rect;
}

THitTest DefaultHitTest(TRect window, TRect client, QPoint point) {
    if (!window.contains(point)) {
        return HTNOWHERE;
    }
    if (client.contains(point)) {
        return HTCLIENT;
    }
    const bool left = point.x() < client.left;
    const bool right = point.x() >= client.right;
    const bool top = point.y() < client.top;
    const bool bottom = point.y() >= client.bottom;
    // Top and bottom are tested first so that corners are recognised. Past both tests the point is
    // in the window, outside the client and level with it, so it can only be to the left or right.
    if (top) {
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    }
    if (bottom) {
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    return left ? HTLEFT : HTRIGHT;
}

namespace {

// A range test that depends on the eight sizing codes being numbered consecutively from HTLEFT to
// HTBOTTOMRIGHT.
bool isSizingCode(THitTest code) {
    return code >= HTLEFT && code <= HTBOTTOMRIGHT;
}

// A zero increment locks that axis. A corner with one locked axis falls back to the side that can
// still move, so HTTOPLEFT with horzInc 0 becomes HTTOP; with both locked it is a plain border.
THitTest floatingSizing(THitTest code, int horzInc, int vertInc) {
    const bool noHorz = horzInc == 0;
    const bool noVert = vertInc == 0;
    switch (code) {
    case HTLEFT:
    case HTRIGHT:
        return noHorz ? HTBORDER : code;
    case HTTOP:
    case HTBOTTOM:
        return noVert ? HTBORDER : code;
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT: {
        const bool topCorner = code == HTTOPLEFT || code == HTTOPRIGHT;
        const bool leftCorner = code == HTTOPLEFT || code == HTBOTTOMLEFT;
        if (noHorz && noVert) {
            return HTBORDER;
        }
        if (noHorz) {
            return topCorner ? HTTOP : HTBOTTOM;
        }
        if (noVert) {
            return leftCorner ? HTLEFT : HTRIGHT;
        }
        return code;
    }
    default:
        return code;
    }
}

// Only the side facing the desktop can size a docked bar, and only if the increment across its
// thickness is not zero. The point is tested rather than the code, so the band's corners count
// too: the bottom right corner of a left bar gives HTRIGHT.
THitTest dockedSizing(const THitTestInput& in) {
    const bool sizable = (IsVerticalEdge(in.edge) && in.horzSizeInc != 0) ||
                         (IsHorizontalEdge(in.edge) && in.vertSizeInc != 0);
    if (sizable) {
        const QPoint p = in.point;
        switch (in.edge) {
        case abeLeft:
            if (p.x() >= in.client.right) {
                return HTRIGHT;
            }
            break;
        case abeTop:
            if (p.y() >= in.client.bottom) {
                return HTBOTTOM;
            }
            break;
        case abeRight:
            if (p.x() < in.client.left) {
                return HTLEFT;
            }
            break;
        case abeBottom:
            if (p.y() < in.client.top) {
                return HTTOP;
            }
            break;
        default:
            break;
        }
    }
    return HTBORDER;
}

} // namespace

THitTest AdjustHitTest(const THitTestInput& in) {
    THitTest code = in.code;
    // A free spot acts as a caption only while the button is down, which lets the bar be dragged
    // by it; otherwise it stays ordinary client area.
    if (in.primaryButtonDown && code == HTCLIENT && !in.overControl) {
        code = HTCAPTION;
    }
    if (in.edge == abeFloat) {
        return floatingSizing(code, in.horzSizeInc, in.vertSizeInc);
    }
    if (IsDockedEdge(in.edge) && isSizingCode(code)) {
        return dockedSizing(in);
    }
    return code;
}

// Linear interpolation by elapsed time: from 0 to 100 with dt 50 of 200, the product is -5000 and
// the result 0 + 25. At dt equal to slideTime it lands exactly on target; dt is not clamped, so a
// larger value would overshoot.
TRect SlideStep(TRect start, TRect target, int dt, int slideTime) {
    if (slideTime == 0) {
        return target;
    }
    // The products are 32-bit as the animation has always computed them; wrap rather than
    // trap on absurd inputs.
    const auto step = [&](int from, int to) {
        const auto product =
            static_cast<qint32>(static_cast<quint32>(from - to) * static_cast<quint32>(dt));
        return from - product / slideTime;
    };
    // Width and height are stepped themselves rather than derived from right and bottom, so a bar
    // whose size is the same at both ends keeps it at every step, free of rounding jitter.
    const int width = step(start.width(), target.width());
    const int height = step(start.height(), target.height());
    const int left = step(start.left, target.left);
    const int top = step(start.top, target.top);
    return TRect::fromSize(left, top, width, height);
}

// Puts the cursor at the middle of the top side, where a caption would be. A cursor at (500, 300)
// and a 200 by 100 rectangle give left 400 and top 300.
TRect FloatRectAtCursor(QPoint cursor, TRect floatRect) {
    return TRect::fromSize(cursor.x() - floatRect.width() / 2, cursor.y(), floatRect.width(),
                           floatRect.height());
}

TRect FloatRectAfterDrop(TAppBarEdge storedEdge, TRect window, TRect floatRect, TRect workArea) {
    if (storedEdge == abeFloat) {
        return window;
    }
    // A window just pulled off an edge may still have its docked length. If it fills the work area
    // in either direction, it takes the remembered floating size and keeps only its dropped
    // position.
    if (window.width() >= workArea.width() || window.height() >= workArea.height()) {
        return TRect::fromSize(window.left, window.top, floatRect.width(), floatRect.height());
    }
    return window;
}

TTrackLimits TrackLimits(TAppBarEdge edge, const TSizeLimits& limits, QSize screen) {
    if (edge == abeFloat) {
        return {limits.minFloat, limits.maxFloat};
    }
    // A docked bar may run the full length of its edge, so only its thickness is capped: a left
    // bar is limited to maxDock's width but the screen's height. An edge that is neither docked
    // nor floating is capped both ways.
    QSize maximum = screen;
    if (edge != abeTop && edge != abeBottom) {
        maximum.setWidth(limits.maxDock.width());
    }
    if (edge != abeLeft && edge != abeRight) {
        maximum.setHeight(limits.maxDock.height());
    }
    return {limits.minDock, maximum};
}

} // namespace kv

#include "ui/layout/WorkAreaSnap.h"

namespace kv {

QRect snapToWorkArea(const QRect& workArea, const QRect& proposed) {
    // Right and bottom are exclusive here, unlike QRect::right() and QRect::bottom().
    const int left = workArea.x();
    const int top = workArea.y();
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    const int width = proposed.width();
    const int height = proposed.height();

    int x = proposed.x();
    int y = proposed.y();
    if (x <= left + kWorkAreaSnapDistance) {
        x = left;
    }
    if (x + width >= right - kWorkAreaSnapDistance) {
        x = right - width;
    }
    if (y <= top + kWorkAreaSnapDistance) {
        y = top;
    }
    if (y + height >= bottom - kWorkAreaSnapDistance) {
        y = bottom - height;
    }
    // A window that snapped is kept inside; one too large for the area ends with its right or
    // bottom edge on the area's, the edge the last rule set.
    if (x != proposed.x() || y != proposed.y()) {
        if (x < left) {
            x = left;
        }
        if (x + width > right) {
            x = right - width;
        }
        if (y < top) {
            y = top;
        }
        if (y + height > bottom) {
            y = bottom - height;
        }
    }
    return {x, y, width, height};
}

} // namespace kv

#pragma once

#include <QRect>

namespace kv {

// How close (in pixels) a window edge must come to a work area edge to stick to it.
inline constexpr int kWorkAreaSnapDistance = 2;

// Where a window proposed at `proposed` goes within `workArea`: an edge within
// kWorkAreaSnapDistance of (or beyond) a work area edge lands on it, and a window that snapped
// is then kept inside; one larger than the area keeps its right or bottom edge on the area's.
// Only the position changes, never the size.
//
//   snapToWorkArea({0, 30, 800, 570}, {100, 0, 200, 100}) == QRect(100, 30, 200, 100)
QRect snapToWorkArea(const QRect& workArea, const QRect& proposed);

} // namespace kv

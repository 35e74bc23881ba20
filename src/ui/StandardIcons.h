#pragma once

#include <QIcon>
#include <QStyle>

namespace kv {

// The pictures Qt's styles give the standard icons the bar shows when the desktop's icon theme
// has none of their own, taken straight from Qt's resources. Asking the style instead reads the
// icon theme's index and caches first: that held up the bar's first window, so the bar starts
// with these and asks the style once it is on the screen.
// Null for a standard icon the bar does not show.
QIcon builtInStandardIcon(QStyle::StandardPixmap which);

} // namespace kv

#pragma once

#include "messaging/DGUIProfile.h"

class QWidget;

namespace kv {

// The class a window's profile is recorded for: the window's class name without namespace.
QString profileClassName(const QWidget& window);

// A window's layout as a profile keeps it: its class, place and size, and for every named
// grid among its children (a table or tree view) the columns' order, widths, visibility and
// the sort, and for every named tab bar the selected tab.
TGUIProfileLayout captureWindowLayout(const QWidget& window);

// Puts layout back on window. Checks first that the layout is the window's (same class, the
// same grids with the same columns, the same tab bars) and throws EGUIProfileError "<what>"
// with the window unchanged when it is not. Widths go to columns the user may size; a tab
// text the bar no longer has leaves the selection as it is.
void applyWindowLayout(QWidget& window, const TGUIProfileLayout& layout);

} // namespace kv

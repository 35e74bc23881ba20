#pragma once

#include <functional>

namespace kv {

// The shapes the agent gives the mouse cursor.
enum class CursorShape { Default, HourGlass };

// The screen's mouse cursor, which long operations turn into an hourglass. Core code sets it on
// the main thread; GUI mode installs a display that shows it, and without windows the shape is
// only remembered (which is what tests read).
//
//   ScreenCursor::set(CursorShape::HourGlass);
//   ...
//   ScreenCursor::set(CursorShape::Default);
class ScreenCursor {
public:
    using Display = std::function<void(CursorShape)>;

    static CursorShape current();
    static void set(CursorShape shape);
    // display is called with every new shape; empty removes it.
    static void setDisplay(Display display);
};

// Shows shape while it lives and the default cursor when it ends, on every path out.
//
//   ScreenCursorScope busy(CursorShape::HourGlass);
class ScreenCursorScope {
public:
    explicit ScreenCursorScope(CursorShape shape) { ScreenCursor::set(shape); }
    ~ScreenCursorScope() { ScreenCursor::set(CursorShape::Default); }
    ScreenCursorScope(const ScreenCursorScope&) = delete;
    ScreenCursorScope& operator=(const ScreenCursorScope&) = delete;
};

} // namespace kv

#include "ScreenCursor.h"

namespace kv {

namespace {

// Main thread only, as every window and kernel operation.
CursorShape g_shape = CursorShape::Default;
ScreenCursor::Display g_display;

} // namespace

CursorShape ScreenCursor::current() {
    return g_shape;
}

void ScreenCursor::set(CursorShape shape) {
    g_shape = shape;
    if (g_display) {
        g_display(shape);
    }
}

void ScreenCursor::setDisplay(Display display) {
    g_display = std::move(display);
}

} // namespace kv

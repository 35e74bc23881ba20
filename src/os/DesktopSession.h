#pragma once

namespace kv {

// Whether a desktop session can be reached: a Wayland compositor or an X server that accepts
// this process (its Xauthority included), or a Qt platform named in QT_QPA_PLATFORM that needs
// none (offscreen, minimal). Qt ends the process when its display cannot be opened, so this is
// asked before a windowed application is made. Stale or unreachable variables (a forwarded
// DISPLAY whose connection is gone) answer false.
bool desktopSessionReachable();

} // namespace kv

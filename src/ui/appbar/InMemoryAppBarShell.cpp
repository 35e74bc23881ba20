/*
 * Records per window what the bar asked for, without touching any real desktop. The base class
 * handles the messages and calls reserve and taskbar here. The work area is computed anew from the
 * current strips on each request, so it cannot go stale.
 */
#include "ui/appbar/InMemoryAppBarShell.h"

#include <QWidget>

namespace kv {

InMemoryAppBarShell::InMemoryAppBarShell() = default;

TRect InMemoryAppBarShell::workArea() const {
    // A null window excludes no living bar, so all their strips count.
    return SubtractBarStrips({0, 0, m_screen.width(), m_screen.height()}, otherStrips(nullptr));
}

TScreenMetrics InMemoryAppBarShell::metrics(const QWidget*) const {
    TScreenMetrics m;
    m.screen = m_screen;
    m.workArea = workArea();
    return m;
}

// Only registered bars are kept, so a window that is gone leaves nothing behind.
void InMemoryAppBarShell::setFramed(QWidget* window, bool framed) {
    if (isRegistered(window)) {
        m_framed[window] = framed;
    }
}

void InMemoryAppBarShell::setZOrder(QWidget* window, TZOrder order) {
    if (isRegistered(window)) {
        m_zOrder[window] = order;
    }
}

void InMemoryAppBarShell::setTaskbarEntry(QWidget* window, bool shown) {
    if (isRegistered(window)) {
        m_taskEntry[window] = shown;
    }
}

void InMemoryAppBarShell::reserve(QWidget* window, TAppBarEdge edge, const TRect&) {
    // Unregistering arrives here as abeUnknown. The tables are keyed by address, so a leftover
    // entry could pass to a later widget at the same one.
    if (edge == abeUnknown) {
        m_dock.remove(window);
        m_framed.remove(window);
        m_zOrder.remove(window);
        m_taskEntry.remove(window);
        return;
    }
    m_dock[window] = IsDockedEdge(edge);
}

bool InMemoryAppBarShell::taskbar(TReservedStrip& strip) const {
    if (!IsDockedEdge(m_taskbar.edge) || m_taskbar.rect.isEmpty()) {
        return false;
    }
    strip = m_taskbar;
    return true;
}

} // namespace kv

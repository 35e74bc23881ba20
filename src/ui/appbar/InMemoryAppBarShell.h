#pragma once

#include "ui/appbar/AppBarShellBase.h"

#include <QHash>

namespace kv {

// A shell that only keeps books: the bars, their strips and auto-hide places, and what each
// window was asked to look like. Used where the desktop has no shell of its own, and by tests.
class InMemoryAppBarShell : public AppBarShellBase {
public:
    // A 1024 x 768 screen with no task bar.
    InMemoryAppBarShell();

    TScreenMetrics metrics(const QWidget* window) const override;
    bool fullWindowDrag() const override { return m_fullWindowDrag; }
    void setFramed(QWidget* window, bool framed) override;
    void setZOrder(QWidget* window, TZOrder order) override;
    void setTaskbarEntry(QWidget* window, bool shown) override;

    void setScreen(QSize screen) { m_screen = screen; }
    void setFullWindowDrag(bool on) { m_fullWindowDrag = on; }
    // A task bar (or another program's bar) reserving strip.rect at strip.edge.
    void setTaskbar(const TReservedStrip& strip) { m_taskbar = strip; }
    // Tells every bar that a full-screen application opened or closed.
    void setFullScreenApp(bool open) { notifyAll(ABN_FULLSCREENAPP, open ? 1 : 0); }

    // The screen less every reserved strip.
    TRect workArea() const;
    // What window was last asked for; a window never asked reads framed, not topmost, shown.
    bool isFramed(const QWidget* window) const { return m_framed.value(window, true); }
    TZOrder zOrder(const QWidget* window) const {
        return m_zOrder.value(window, TZOrder::NotTopmost);
    }
    bool hasTaskbarEntry(const QWidget* window) const { return m_taskEntry.value(window, true); }
    // The kind of window the desktop shows: a dock (true) or an ordinary window.
    bool isDock(const QWidget* window) const { return m_dock.value(window, false); }

protected:
    void reserve(QWidget* window, TAppBarEdge edge, const TRect& strip) override;
    bool taskbar(TReservedStrip& strip) const override;

private:
    QSize m_screen{1024, 768};
    bool m_fullWindowDrag = true;
    TReservedStrip m_taskbar;
    QHash<const QWidget*, bool> m_framed;
    QHash<const QWidget*, TZOrder> m_zOrder;
    QHash<const QWidget*, bool> m_taskEntry;
    QHash<const QWidget*, bool> m_dock;
};

} // namespace kv

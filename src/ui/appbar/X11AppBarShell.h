#pragma once

#include "ui/appbar/AppBarShellBase.h"

#include <QHash>
#include <QObject>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace kv {

// The shell of an X11 desktop with an EWMH window manager (openbox, xfwm4, KWin, Mutter): a
// docked bar is a dock window (_NET_WM_WINDOW_TYPE_DOCK) reserving its strip with
// _NET_WM_STRUT_PARTIAL and _NET_WM_STRUT, so the manager shrinks the work area (_NET_WORKAREA)
// and keeps maximised windows off it; a floating bar is an ordinary window. Other programs'
// docks and panels are found by their struts. The one auto-hide bar per edge is kept for this
// process only, since X11 has no shell that would keep it for all.
class X11AppBarShell : public QObject, public AppBarShellBase {
    Q_OBJECT
public:
    // The shell of the application's X display; nullptr when the application is not on X11.
    static std::shared_ptr<X11AppBarShell> create();
    explicit X11AppBarShell(xcb_connection_t* connection);
    ~X11AppBarShell() override;

    TScreenMetrics metrics(const QWidget* window) const override;
    bool fullWindowDrag() const override { return true; }
    void setFramed(QWidget* window, bool framed) override;
    void setZOrder(QWidget* window, TZOrder order) override;
    void setTaskbarEntry(QWidget* window, bool shown) override;

protected:
    std::vector<TReservedStrip> otherStrips(const QWidget* window) const override;
    void reserve(QWidget* window, TAppBarEdge edge, const TRect& strip) override;
    bool taskbar(TReservedStrip&) const override { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct WindowState {
        bool dock = false;
        TRect strut; // with its edge below; empty: none
        TAppBarEdge strutEdge = abeUnknown;
        bool framed = true;
        TZOrder zOrder = TZOrder::NotTopmost;
        bool taskbarEntry = true;
    };
    WindowState& state(QWidget* window);
    // Writes what the manager reads when it maps the window, and its state once it has.
    void prepareMap(QWidget* window, std::uint32_t native, const WindowState& state);
    void internAtoms();
    std::uint32_t atom(const char* name) const;
    std::uint32_t nativeWindow(QWidget* window) const;
    void writeStrut(std::uint32_t window, TAppBarEdge edge, const TRect& strip);
    void writeType(std::uint32_t window, bool dock);
    void writeMotifHints(std::uint32_t window, bool framed);
    void writeNetWmState(std::uint32_t window, const WindowState& state);
    void sendNetWmState(std::uint32_t window, const WindowState& state);
    std::vector<TReservedStrip> strutsOf(std::uint32_t window) const;

    xcb_connection_t* m_connection;
    std::uint32_t m_root = 0;
    QSize m_rootSize;
    mutable QHash<QByteArray, std::uint32_t> m_atoms;
    QHash<QWidget*, WindowState> m_windows;
};

} // namespace kv

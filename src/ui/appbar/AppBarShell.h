#pragma once

#include "ui/appbar/AppBarGeometry.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;

namespace kv {

// The messages an application bar sends its shell, with the shell's meaning.
enum TAppBarMessage : quint8 {
    ABM_NEW = 0,             // register window as a bar; false when it already is one
    ABM_REMOVE = 1,          // unregister it, giving back its strip
    ABM_QUERYPOS = 2,        // shrink rc for edge around the other bars
    ABM_SETPOS = 3,          // reserve rc at edge (rc may be adjusted); empty rc reserves nothing
    ABM_GETSTATE = 4,        // the task bar's state: ABS_AUTOHIDE | ABS_ALWAYSONTOP
    ABM_GETTASKBARPOS = 5,   // the task bar's edge and rectangle, into the data
    ABM_ACTIVATE = 6,        // the bar was activated
    ABM_GETAUTOHIDEBAR = 7,  // the auto-hide bar on edge (its id), 0 if none
    ABM_SETAUTOHIDEBAR = 8,  // lParam 1: claim edge's auto-hide place (false if taken); 0: free
    ABM_WINDOWPOSCHANGED = 9 // the bar moved or changed size
};

// The notifications a shell sends a registered bar.
enum TAppBarNotification : quint8 {
    ABN_STATECHANGE = 0,
    ABN_POSCHANGED = 1,    // the task bar or another bar moved: re-dock
    ABN_FULLSCREENAPP = 2, // lParam != 0: a full-screen application opened, 0: none is open
    ABN_WINDOWARRANGE = 3  // lParam != 0: windows are about to be arranged, 0: they were
};

inline constexpr quintptr ABS_AUTOHIDE = 1;
inline constexpr quintptr ABS_ALWAYSONTOP = 2;

using TAppBarCallback = std::function<void(TAppBarNotification notification, qintptr lParam)>;

// What goes with a message: the bar's window, its notification callback (read by ABM_NEW),
// the edge, a rectangle the shell may change, and the message's argument.
struct TAppBarData {
    QWidget* window = nullptr;
    TAppBarCallback callback;
    TAppBarEdge edge = abeLeft;
    TRect rc;
    qintptr lParam = 0;
};

// Where the window goes in the stack of windows.
enum class TZOrder { Topmost, Bottom, NotTopmost };

// The desktop shell the bar registers with. Bars are known by their window; a shell answers
// for the windows of this process and sees the strips other programs reserve.
class IAppBarShell {
public:
    virtual ~IAppBarShell() = default;

    // Carries out message for data, as the Windows shell does; the result is the message's.
    virtual quintptr appBarMessage(TAppBarMessage message, TAppBarData& data) = 0;

    // The screen of window, its work area and the metrics the bar's rules use.
    virtual TScreenMetrics metrics(const QWidget* window) const = 0;
    // Whether windows move with their contents while dragged, so a slide can be shown.
    virtual bool fullWindowDrag() const = 0;
    // The three below concern registered bars only.
    // Gives window a caption and frame, or none.
    virtual void setFramed(QWidget* window, bool framed) = 0;
    // Stacks window topmost, at the bottom, or as an ordinary window.
    virtual void setZOrder(QWidget* window, TZOrder order) = 0;
    // Shows or hides the program's button for window on the task bar.
    virtual void setTaskbarEntry(QWidget* window, bool shown) = 0;
};

// The shell of this desktop: X11 (dock windows reserving struts) on the "xcb" platform, an
// in-memory shell anywhere else.
std::shared_ptr<IAppBarShell> createAppBarShell();

// Whether window's native window is mapped. The widget counts as visible already while its
// show is handled; its native window is mapped only after that.
bool isOnScreen(const QWidget* window);

} // namespace kv

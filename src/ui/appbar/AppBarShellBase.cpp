/*
 * Answers the application-bar messages from two shared tables: the registered bars, each with its
 * callback and strip, and one auto-hide owner per docked edge. A window has to go through ABM_NEW
 * before ABM_QUERYPOS or ABM_SETPOS does anything for it; both cut the proposed rectangle around
 * the other bars and the task bar. ABM_SETPOS also records the result and passes it to the
 * subclass through reserve. When the strip changed, the other bars get a posted ABN_POSCHANGED, on
 * which they may query and set their own positions again.
 */
#include "ui/appbar/AppBarShellBase.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace kv {

bool isOnScreen(const QWidget* window) {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isVisible();
}

// The pointer leads into m_bars, so it holds only until a bar is added or removed.
AppBarShellBase::Bar* AppBarShellBase::find(const QWidget* window) {
    const auto it = std::find_if(m_bars.begin(), m_bars.end(),
                                 [&](const Bar& bar) { return bar.window == window; });
    return it == m_bars.end() ? nullptr : &*it;
}

const AppBarShellBase::Bar* AppBarShellBase::find(const QWidget* window) const {
    return const_cast<AppBarShellBase*>(this)->find(window);
}

bool AppBarShellBase::isRegistered(const QWidget* window) const {
    return find(window) != nullptr;
}

TReservedStrip AppBarShellBase::reservation(const QWidget* window) const {
    const Bar* bar = find(window);
    return bar ? bar->strip : TReservedStrip{};
}

QWidget* AppBarShellBase::autoHideBar(TAppBarEdge edge) const {
    // The edge check keeps the index within the four places, since abeUnknown and abeFloat lie
    // past the end of the array.
    return IsDockedEdge(edge) ? m_autoHide[edge].data() : nullptr;
}

std::vector<TReservedStrip> AppBarShellBase::otherStrips(const QWidget* window) const {
    std::vector<TReservedStrip> strips;
    for (const Bar& bar : m_bars) {
        if (bar.window != window && IsDockedEdge(bar.strip.edge)) {
            strips.push_back(bar.strip);
        }
    }
    TReservedStrip task;
    if (taskbar(task)) {
        strips.push_back(task);
    }
    return strips;
}

void AppBarShellBase::notifyAll(TAppBarNotification notification, qintptr lParam) {
    notifyOthers(nullptr, notification, lParam);
}

void AppBarShellBase::notifyOthers(const QWidget* window, TAppBarNotification notification,
                                   qintptr lParam) {
    // Posted, as the shell posts them: the receiver may re-dock, which calls back in here.
    for (const Bar& bar : m_bars) {
        if (bar.window && bar.window != window && bar.callback) {
            // The window is the timer's context, so the call is dropped if the widget is destroyed
            // first. The callback is copied because the bar's entry may be gone or moved by the
            // time it runs.
            QTimer::singleShot(0, bar.window.data(),
                               [callback = bar.callback, notification, lParam] {
                                   callback(notification, lParam);
                               });
        }
    }
}

quintptr AppBarShellBase::setPos(TAppBarData& data) {
    Bar* bar = find(data.window);
    if (!bar) {
        return 0;
    }
    // A floating bar or an empty rectangle keeps this empty strip, which gives back the space held
    // before while still recording the edge.
    TReservedStrip strip{data.edge, {}};
    if (IsDockedEdge(data.edge) && !data.rc.isEmpty()) {
        // The shell keeps the strip clear of the other bars, keeping its thickness.
        const TRect free = SubtractBarStrips(data.rc, otherStrips(data.window));
        TRect rc = free;
        // The side at the docked edge stays where the subtraction put it and the opposite side is
        // recomputed. A proposed top bar from 0 to 32 whose top is pushed down to 30 ends at 62,
        // not 32.
        switch (data.edge) {
        case abeLeft:
            rc.right = rc.left + data.rc.width();
            break;
        case abeTop:
            rc.bottom = rc.top + data.rc.height();
            break;
        case abeRight:
            rc.left = rc.right - data.rc.width();
            break;
        // Only abeBottom gets here, because the test above lets through docked edges alone.
        default:
            rc.top = rc.bottom - data.rc.height();
            break;
        }
        data.rc = rc;
        strip.rect = rc;
    }
    // Only a change of the reserved space concerns the other bars; telling them of anything
    // else would have them re-dock each other endlessly.
    const bool changed = !(strip.rect == bar->strip.rect);
    // Stored after the comparison, which needs the old strip, and before the notices go out, so
    // that bars asking again see the new one.
    bar->strip = strip;
    reserve(data.window, data.edge, strip.rect);
    if (changed) {
        notifyOthers(data.window, ABN_POSCHANGED, 0);
    }
    return 1;
}

quintptr AppBarShellBase::setAutoHideBar(const TAppBarData& data) {
    if (!IsDockedEdge(data.edge)) {
        return 0;
    }
    QPointer<QWidget>& owner = m_autoHide[data.edge];
    if (data.lParam != 0) {
        // A destroyed owner reads as null, so its edge can be claimed again; the present owner may
        // repeat its claim.
        if (owner && owner != data.window) {
            return 0;
        }
        owner = data.window;
        return 1;
    }
    // Freeing a place held by another bar changes nothing, yet still reports success.
    if (owner == data.window) {
        owner = nullptr;
    }
    return 1;
}

quintptr AppBarShellBase::appBarMessage(TAppBarMessage message, TAppBarData& data) {
    switch (message) {
    case ABM_NEW:
        if (!data.window || find(data.window)) {
            return 0;
        }
        // A new bar takes no space until its first ABM_SETPOS.
        m_bars.push_back({data.window, data.callback, {abeUnknown, {}}});
        return 1;
    case ABM_REMOVE: {
        const auto it = std::find_if(m_bars.begin(), m_bars.end(),
                                     [&](const Bar& bar) { return bar.window == data.window; });
        if (it == m_bars.end()) {
            return 0;
        }
        // Read before the erase, which invalidates the iterator.
        const bool hadStrip = !it->strip.rect.isEmpty();
        m_bars.erase(it);
        for (QPointer<QWidget>& owner : m_autoHide) {
            if (owner == data.window) {
                owner = nullptr;
            }
        }
        reserve(data.window, abeUnknown, {});
        if (hadStrip) {
            notifyOthers(data.window, ABN_POSCHANGED, 0);
        }
        return 1;
    }
    case ABM_QUERYPOS:
        if (!find(data.window)) {
            return 0;
        }
        // Only the caller's rectangle changes here; nothing is reserved until ABM_SETPOS.
        data.rc = SubtractBarStrips(data.rc, otherStrips(data.window));
        return 1;
    case ABM_SETPOS:
        return setPos(data);
    case ABM_GETSTATE:
        return ABS_ALWAYSONTOP;
    case ABM_GETTASKBARPOS: {
        TReservedStrip task;
        if (!taskbar(task)) {
            return 0;
        }
        data.edge = task.edge;
        data.rc = task.rect;
        return 1;
    }
    case ABM_GETAUTOHIDEBAR:
        return reinterpret_cast<quintptr>(autoHideBar(data.edge));
    case ABM_SETAUTOHIDEBAR:
        return setAutoHideBar(data);
    case ABM_ACTIVATE:
    case ABM_WINDOWPOSCHANGED:
        return 1;
    }
    return 0;
}

} // namespace kv

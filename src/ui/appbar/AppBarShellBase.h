#pragma once

#include "ui/appbar/AppBarShell.h"

#include <QPointer>

#include <vector>

namespace kv {

// The bookkeeping every shell shares: the registered bars of this process with their edges
// and reserved strips, and the one auto-hide bar per edge. Shells add what reserving a strip
// means on their desktop and which strips other programs hold.
class AppBarShellBase : public IAppBarShell {
public:
    quintptr appBarMessage(TAppBarMessage message, TAppBarData& data) override;

    // Whether window is a registered bar.
    bool isRegistered(const QWidget* window) const;
    // The strip window reserves (empty: none) and the edge it was given with.
    TReservedStrip reservation(const QWidget* window) const;
    // The auto-hide bar on edge, or nullptr.
    QWidget* autoHideBar(TAppBarEdge edge) const;
    // Sends notification to every registered bar, after the current event.
    void notifyAll(TAppBarNotification notification, qintptr lParam);

protected:
    // Strips reserved by windows other than window: other programs' and this one's.
    virtual std::vector<TReservedStrip> otherStrips(const QWidget* window) const;
    // Makes the desktop keep strip free for window (an empty rect: nothing), at edge; abeFloat
    // and abeUnknown make it an ordinary window.
    virtual void reserve(QWidget* window, TAppBarEdge edge, const TRect& strip) = 0;
    // The task bar's edge and rectangle, when the desktop has one.
    virtual bool taskbar(TReservedStrip& strip) const = 0;

private:
    struct Bar {
        QPointer<QWidget> window;
        TAppBarCallback callback;
        TReservedStrip strip;
    };
    Bar* find(const QWidget* window);
    const Bar* find(const QWidget* window) const;
    void notifyOthers(const QWidget* window, TAppBarNotification notification, qintptr lParam);
    quintptr setPos(TAppBarData& data);
    quintptr setAutoHideBar(const TAppBarData& data);

    std::vector<Bar> m_bars;
    QPointer<QWidget> m_autoHide[4];
};

} // namespace kv

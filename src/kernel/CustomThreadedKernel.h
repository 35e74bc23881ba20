#pragma once

#include "kernel/KVNotifyWindow.h"
#include "kernel/KVThreadPool.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

// Listeners of the items run on the kernel's pools; sender is the kernel.
using TKVItemEvent = std::function<void(QObject* sender, TKVThreadPoolItem* item)>;
using TKVItemProgressEvent =
    std::function<void(QObject* sender, TKVThreadPoolItem* item, qint32 ticks)>;

// The kernel's base: worker pools and the notification window through which their items report
// back to the main thread. Set the listeners before queuing work; all but the item-queued one
// run on the main thread, inside the handling of the item's message.
class TCustomThreadedKernel : public QObject {
    Q_OBJECT
public:
    // Creates poolCount pools of workersPerPool workers each, and the notification window on
    // the calling (main) thread.
    TCustomThreadedKernel(QObject* owner, int workersPerPool, int poolCount);
    // Destroys the pools first: their busy items still report to the window meanwhile.
    ~TCustomThreadedKernel() override;

    // On the queuing thread, for every item queued on one of the pools.
    virtual void itemQueued(TKVThreadPoolItem* item);
    virtual void setOnItemProgress(TKVItemProgressEvent handler);
    virtual void setOnItemQueued(TKVItemEvent handler);
    virtual void setOnItemEnded(TKVItemEvent handler);
    virtual void itemError(TKVThreadPoolItem* item);
    virtual void itemStarted(TKVThreadPoolItem* item);
    virtual void itemProgress(TKVThreadPoolItem* item, qint32 ticks);
    // Calls the item-finished listener, then the item-ended one.
    virtual void itemFinished(TKVThreadPoolItem* item);
    // Calls the item-aborted listener, then the item-ended one.
    virtual void itemAborted(TKVThreadPoolItem* item);

    void setOnItemError(TKVItemEvent handler) { m_onItemError = std::move(handler); }
    void setOnItemFinished(TKVItemEvent handler) { m_onItemFinished = std::move(handler); }
    void setOnItemAborted(TKVItemEvent handler) { m_onItemAborted = std::move(handler); }
    void setOnItemStarted(TKVItemEvent handler) { m_onItemStarted = std::move(handler); }

    // Hands item to the pool with that index, which frees it once finished; an index naming no
    // pool throws EListError (and frees the item).
    //   kernel.queueItem(0, std::move(mail));  // report mails go to the first pool
    void queueItem(int poolIndex, std::unique_ptr<TKVThreadPoolItem> item);
    // The same for an item the caller owns and keeps alive until it finished.
    void queueItem(int poolIndex, TKVThreadPoolItem* item);
    // The window the kernel's items are given as their notify window.
    TKVNotifyWindow& notifyWindow() { return m_notifyWindow; }
    int poolCount() const { return static_cast<int>(m_pools.size()); }
    // The pool with that index; an index naming no pool throws EListError.
    TKVThreadPool& pool(int index) const;

private:
    // The window procedure: dispatches the item messages, leaves every other one alone.
    bool handleMessage(quint32 message, quintptr wParam, TKVThreadPoolItem* item);

    // Declared before the pools so that it outlives them.
    TKVNotifyWindow m_notifyWindow;
    std::vector<std::unique_ptr<TKVThreadPool>> m_pools;

    TKVItemEvent m_onItemError;
    TKVItemProgressEvent m_onItemProgress;
    TKVItemEvent m_onItemFinished;
    TKVItemEvent m_onItemAborted;
    TKVItemEvent m_onItemStarted;
    TKVItemEvent m_onItemQueued;
    TKVItemEvent m_onItemEnded;
};

} // namespace kv

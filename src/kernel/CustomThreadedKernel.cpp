/*
 * Runs work items on a fixed set of thread pools and passes news of them to listeners. Queuing
 * goes through pool(), which checks the index, and on to the pool's AddItem; the pool's callback
 * tells the item-queued listener directly. Later news arrives as window messages: handleMessage
 * picks the matching item method, which calls the listener set for it. The item methods are
 * virtual, so a derived kernel can put its own handling around the listener calls.
 */
#include "CustomThreadedKernel.h"

#include "common/Exceptions.h"
#include "kernel/KernelHandlers.h"

namespace kv {

TCustomThreadedKernel::TCustomThreadedKernel(QObject* owner, int workersPerPool, int poolCount)
    : QObject(owner),
      m_notifyWindow([this](quint32 message, quintptr wParam, TKVThreadPoolItem* item) {
          return handleMessage(message, wParam, item);
      }) {
    for (int i = 0; i < poolCount; ++i) {
        auto pool = std::make_unique<TKVThreadPool>();
        pool->SetWorkerCount(workersPerPool);
        // The callback holds a bare pointer to the kernel, so the pools must not outlive it; the
        // destructor clears them while the kernel is still whole.
        pool->setOnItemQueued(
            [this](TKVThreadPool*, TKVThreadPoolItem* item) { itemQueued(item); });
        m_pools.push_back(std::move(pool));
    }
}

TCustomThreadedKernel::~TCustomThreadedKernel() {
    // Now, while the listeners still exist: busy items report to them until their threads end.
    m_pools.clear();
}

void TCustomThreadedKernel::itemQueued(TKVThreadPoolItem* item) {
    callHandler(m_onItemQueued, this, item);
}

void TCustomThreadedKernel::setOnItemProgress(TKVItemProgressEvent handler) {
    m_onItemProgress = std::move(handler);
}

void TCustomThreadedKernel::setOnItemQueued(TKVItemEvent handler) {
    m_onItemQueued = std::move(handler);
}

void TCustomThreadedKernel::setOnItemEnded(TKVItemEvent handler) {
    m_onItemEnded = std::move(handler);
}

void TCustomThreadedKernel::itemError(TKVThreadPoolItem* item) {
    callHandler(m_onItemError, this, item);
}

void TCustomThreadedKernel::itemStarted(TKVThreadPoolItem* item) {
    callHandler(m_onItemStarted, this, item);
}

void TCustomThreadedKernel::itemProgress(TKVThreadPoolItem* item, qint32 ticks) {
    callHandler(m_onItemProgress, this, item, ticks);
}

void TCustomThreadedKernel::itemFinished(TKVThreadPoolItem* item) {
    callHandler(m_onItemFinished, this, item);
    callHandler(m_onItemEnded, this, item);
}

void TCustomThreadedKernel::itemAborted(TKVThreadPoolItem* item) {
    callHandler(m_onItemAborted, this, item);
    callHandler(m_onItemEnded, this, item);
}

void TCustomThreadedKernel::queueItem(int poolIndex, std::unique_ptr<TKVThreadPoolItem> item) {
    pool(poolIndex).AddItem(std::move(item));
}

void TCustomThreadedKernel::queueItem(int poolIndex, TKVThreadPoolItem* item) {
    pool(poolIndex).AddItem(item);
}

TKVThreadPool& TCustomThreadedKernel::pool(int index) const {
    if (index < 0 || index >= poolCount()) {
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    return *m_pools[static_cast<size_t>(index)];
}

bool TCustomThreadedKernel::handleMessage(quint32 message, quintptr wParam,
                                          TKVThreadPoolItem* item) {
    switch (message) {
    case WM_ITEM_STARTED:
        itemStarted(item);
        return true;
    case WM_ITEM_PROGRESS:
        // The tick count travels in wParam, which is unsigned; the cast brings back the signed
        // 32-bit value.
        itemProgress(item, static_cast<qint32>(wParam));
        return true;
    case WM_ITEM_FINISHED:
        itemFinished(item);
        return true;
    case WM_ITEM_ABORTED:
        itemAborted(item);
        return true;
    case WM_ITEM_FAILED:
        // A failure reaches the error listener alone; the item-ended listener is called for
        // finished and aborted items.
        itemError(item);
        return true;
    default:
        // False marks the message as not handled here.
        return false;
    }
}

} // namespace kv

#pragma once

#include "common/Exceptions.h"

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace kv {

// What the pool reports for a failure that is not the agent's own: a standard exception as
// "std::runtime_error: <its text>", any other thrown value as of unknown type.
KV_DECLARE_EXCEPTION(EExternalException, Exception);

class TKVNotifyWindow;
class TKVThreadPool;
class TKVThreadPoolItem;
class TKVThreadPoolWorker;

// The messages an item sends to its notify window; the item is the message's item argument.
constexpr quint32 WM_ITEM_STARTED = 0x0433;  // a run starts; wParam 0
constexpr quint32 WM_ITEM_PROGRESS = 0x0434; // the progress timer ticked; wParam = Ticks
constexpr quint32 WM_ITEM_FINISHED = 0x0435; // the pool is done with the item; wParam 0
constexpr quint32 WM_ITEM_ABORTED = 0x0436;  // handled by the kernel, sent by nobody yet
constexpr quint32 WM_ITEM_FAILED = 0x0496;   // a run raised an error; wParam 0

// The pool's workers in creation order; the pool does not own them (they end themselves).
using TKVThreadPoolWorkerList = std::vector<TKVThreadPoolWorker*>;
// Items waiting to run, oldest first; the queue does not own them.
using TKVThreadPoolItemList = std::deque<TKVThreadPoolItem*>;

// A unit of background work. Subclasses override Execute and call the base Execute first.
// Create items on the notify window's thread: their progress timer lives there, and an item
// the pool frees is destroyed there.
class TKVThreadPoolItem {
public:
    // notifyWindow receives the item's messages and must outlive it. A run that fails is
    // repeated on the window's thread while RunCount is not above maxRetries.
    TKVThreadPoolItem(TKVNotifyWindow& notifyWindow, quint16 maxRetries);
    virtual ~TKVThreadPoolItem();
    TKVThreadPoolItem(const TKVThreadPoolItem&) = delete;
    TKVThreadPoolItem& operator=(const TKVThreadPoolItem&) = delete;

    // Sends WM_ITEM_FAILED; FailException() names the failure meanwhile.
    virtual void NotifyFailed();
    // The work. This base part counts the run, stamps StartedAt, sends WM_ITEM_STARTED and
    // records worker as LastWorker. Runs on worker, or on the window's thread for a retry.
    virtual void Execute(TKVThreadPoolWorker* worker);

    // How many runs have started.
    quint16 RunCount() const { return m_runCount; }
    quint16 MaxRetries() const { return m_maxRetries; }
    // The failure that ended the last run, while it is being handled; otherwise null.
    const Exception* FailException() const { return m_failException; }
    // True: the pool destroys the item once its WM_ITEM_FINISHED was handled, or when the pool
    // is destroyed before running it. Set before queuing.
    bool FreeWhenDone() const { return m_freeWhenDone; }
    void setFreeWhenDone(bool free) { m_freeWhenDone = free; }
    TKVNotifyWindow& NotifyWindow() const { return m_notifyWindow; }
    // The worker that started the last run; for comparison only, it may have ended since.
    TKVThreadPoolWorker* LastWorker() const { return m_lastWorker; }
    // 300 ms, stopped at first. An item that wants WM_ITEM_PROGRESS starts it on the window's
    // thread: NotifyWindow().call([this] { ProgressTimer()->start(); }).
    QTimer* ProgressTimer() const { return m_progressTimer.get(); }
    // Progress ticks so far; read on the window's thread.
    qint32 Ticks() const { return m_ticks; }
    // When the last run started (UTC); null before the first run.
    const QDateTime& StartedAt() const { return m_startedAt; }
    // When the pool finished the item (UTC); null until then.
    const QDateTime& FinishedAt() const { return m_finishedAt; }
    // The pool the item was queued on; null before.
    TKVThreadPool* Pool() const { return m_pool; }

private:
    friend class TKVThreadPool;
    friend class TKVThreadPoolWorker;

    void progressTick();

    TKVNotifyWindow& m_notifyWindow;
    const quint16 m_maxRetries;
    quint16 m_runCount = 0;
    const Exception* m_failException = nullptr;
    bool m_freeWhenDone = false;
    TKVThreadPoolWorker* m_lastWorker = nullptr;
    std::unique_ptr<QTimer> m_progressTimer;
    qint32 m_ticks = 0;
    QDateTime m_startedAt;
    QDateTime m_finishedAt;
    TKVThreadPool* m_pool = nullptr;
};

// A thread of a pool, made suspended: its thread starts when its pool gets its first item. It
// sleeps until the pool hands it an item, runs it, reports it finished
// and takes the next one; once removed from its pool it finishes its item, ends and frees
// itself. Only the pool creates workers.
class TKVThreadPoolWorker {
public:
    TKVThreadPool& Pool() const { return m_pool; }
    // The item it runs or is about to run; null while idle.
    TKVThreadPoolItem* Item() const;
    // True once the pool removed it.
    bool Terminated() const;

private:
    friend class TKVThreadPool;

    explicit TKVThreadPoolWorker(TKVThreadPool& pool);
    ~TKVThreadPoolWorker() = default;
    // Starts the thread. Throws EThread "Thread creation error: <reason>".
    void start();
    TKVThreadPoolWorker(const TKVThreadPoolWorker&) = delete;
    TKVThreadPoolWorker& operator=(const TKVThreadPoolWorker&) = delete;

    void wake();
    void sleepUntilWoken();
    void run();
    void runItem(TKVThreadPoolItem* item);
    // On the window's thread: reports failure and repeats the run while retries are left.
    void retryFailedItem(TKVThreadPoolItem* item, std::exception_ptr failure);

    TKVThreadPool& m_pool;
    TKVThreadPoolItem* m_item = nullptr; // guarded by the pool's lock
    bool m_terminated = false;           // guarded by the pool's lock
    bool m_started = false;              // guarded by the pool's lock
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_woken = false; // a wake-up not slept off yet, so none is lost
};

// A fixed set of workers running queued items first in, first out. Create and destroy a pool on
// the thread of its items' notify window (the main thread); queue items from any thread.
class TKVThreadPool {
public:
    using TItemQueuedEvent = std::function<void(TKVThreadPool* pool, TKVThreadPoolItem* item)>;

    TKVThreadPool() = default;
    // Drops the waiting items (destroying those that are FreeWhenDone), removes every worker and
    // waits for the busy ones to end, answering their notifications meanwhile.
    ~TKVThreadPool();
    TKVThreadPool(const TKVThreadPool&) = delete;
    TKVThreadPool& operator=(const TKVThreadPool&) = delete;

    // Adds or removes workers until there are count; a negative count changes nothing.
    void SetWorkerCount(int count);
    // Adds a worker at the end and lets it take a waiting item.
    void AddWorker();
    // Removes the oldest worker; a busy one finishes its item first, without the pool waiting.
    void RemoveWorker();
    // Queues item, which the pool then owns and frees once finished (it sets FreeWhenDone), and
    // raises OnItemQueued on the calling thread. The first item starts the workers' threads (a
    // program that never queues work pays for none); throws EThread, with the item freed and
    // nothing queued, when one cannot be started.
    //   pool.AddItem(std::make_unique<TMailerThr>(...));
    void AddItem(std::unique_ptr<TKVThreadPoolItem> item);
    // Queues an item its caller owns and keeps alive until it finished (FreeWhenDone false).
    void AddItem(TKVThreadPoolItem* item);
    // Hands the oldest waiting item to the first idle worker, if there are both.
    void DispatchItems();

    // How many items are running their Execute now.
    qint32 BusyCount() const { return m_busyCount.load(); }
    void setOnItemQueued(TItemQueuedEvent handler);
    // A snapshot of the workers, in creation order.
    TKVThreadPoolWorkerList Workers() const;
    int workerCount() const;
    int waitingItemCount() const;
    // Worker threads started and not ended yet, removed ones included.
    int runningThreadCount() const;

private:
    friend class TKVThreadPoolWorker;

    // Stamps and reports the item finished, frees it when asked, and lets worker take the next.
    void ItemFinished(TKVThreadPoolWorker* worker, TKVThreadPoolItem* item);
    void threadEnded();
    // Starts the threads of the workers that have none yet; under the pool's lock.
    void startThreads();

    // Re-entrant: AddItem and AddWorker dispatch while holding it.
    mutable std::recursive_mutex m_lock;
    TKVThreadPoolWorkerList m_workers;
    TKVThreadPoolItemList m_items;
    std::atomic<qint32> m_busyCount{0};
    TItemQueuedEvent m_onItemQueued;
    bool m_threadsStarted = false; // guarded by m_lock: set by the first item

    mutable std::mutex m_threadsMutex;
    std::condition_variable m_threadEnded;
    int m_runningThreads = 0;
};

} // namespace kv

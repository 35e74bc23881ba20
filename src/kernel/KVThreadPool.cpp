#include "KVThreadPool.h"

#include "common/Exceptions.h"
#include "kernel/KVNotifyWindow.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <exception>
#include <limits>
#include <system_error>

namespace kv {

// ---- TKVThreadPoolItem ----

TKVThreadPoolItem::TKVThreadPoolItem(TKVNotifyWindow& notifyWindow, quint16 maxRetries)
    : m_notifyWindow(notifyWindow), m_maxRetries(maxRetries),
      m_progressTimer(std::make_unique<QTimer>()) {
    m_progressTimer->setInterval(300);
    QObject::connect(m_progressTimer.get(), &QTimer::timeout, m_progressTimer.get(),
                     [this] { progressTick(); });
}

TKVThreadPoolItem::~TKVThreadPoolItem() = default;

void TKVThreadPoolItem::NotifyFailed() {
    m_notifyWindow.sendMessage(WM_ITEM_FAILED, 0, this);
}

void TKVThreadPoolItem::Execute(TKVThreadPoolWorker* worker) {
    ++m_runCount;
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_notifyWindow.sendMessage(WM_ITEM_STARTED, 0, this);
    m_lastWorker = worker;
}

void TKVThreadPoolItem::progressTick() {
    ++m_ticks;
    m_notifyWindow.sendMessage(WM_ITEM_PROGRESS, static_cast<quintptr>(m_ticks), this);
}

// ---- TKVThreadPoolWorker ----

TKVThreadPoolWorker::TKVThreadPoolWorker(TKVThreadPool& pool) : m_pool(pool) {
    try {
        std::thread(&TKVThreadPoolWorker::run, this).detach();
    } catch (const std::system_error& e) {
        throw EThread(QStringLiteral("Thread creation error: %1")
                          .arg(QString::fromLocal8Bit(e.code().message())));
    }
}

TKVThreadPoolItem* TKVThreadPoolWorker::Item() const {
    std::lock_guard lock(m_pool.m_lock);
    return m_item;
}

bool TKVThreadPoolWorker::Terminated() const {
    std::lock_guard lock(m_pool.m_lock);
    return m_terminated;
}

void TKVThreadPoolWorker::wake() {
    std::lock_guard lock(m_wakeMutex);
    m_woken = true;
    m_wakeCondition.notify_one();
}

void TKVThreadPoolWorker::sleepUntilWoken() {
    std::unique_lock lock(m_wakeMutex);
    m_wakeCondition.wait(lock, [this] { return m_woken; });
    m_woken = false;
}

void TKVThreadPoolWorker::run() {
    for (;;) {
        TKVThreadPoolItem* item = nullptr;
        bool terminated = false;
        {
            // Read together under the pool's lock: the pool sets both there, and once this
            // sees terminated the pool is done with this worker.
            std::lock_guard lock(m_pool.m_lock);
            item = m_item;
            terminated = m_terminated;
        }
        if (item != nullptr) {
            runItem(item);
        } else if (terminated) {
            break;
        } else {
            sleepUntilWoken();
        }
    }
    m_pool.threadEnded();
    delete this;
}

void TKVThreadPoolWorker::runItem(TKVThreadPoolItem* item) {
    ++m_pool.m_busyCount;
    try {
        item->Execute(this);
    } catch (const Exception& e) {
        item->m_failException = &e;
        item->NotifyWindow().call([this, item] { retryFailedItem(item); });
    }
    --m_pool.m_busyCount;
    m_pool.ItemFinished(this, item);
}

void TKVThreadPoolWorker::retryFailedItem(TKVThreadPoolItem* item) {
    // A retry that fails is handled like the first failure, so MaxRetries bounds the runs and
    // the item always ends finished. The held exception keeps FailException valid meanwhile.
    std::exception_ptr held;
    for (;;) {
        item->NotifyFailed();
        item->m_failException = nullptr;
        held = nullptr;
        if (item->RunCount() > item->MaxRetries() ||
            item->RunCount() == std::numeric_limits<quint16>::max()) {
            return;
        }
        try {
            item->Execute(item->LastWorker());
            return;
        } catch (const Exception& e) {
            held = std::current_exception();
            item->m_failException = &e;
        }
    }
}

// ---- TKVThreadPool ----

TKVThreadPool::~TKVThreadPool() {
    TKVThreadPoolItemList dropped;
    {
        std::lock_guard lock(m_lock);
        dropped.swap(m_items);
        while (!m_workers.empty()) {
            RemoveWorker();
        }
    }
    for (TKVThreadPoolItem* item : dropped) {
        if (item->FreeWhenDone()) {
            delete item;
        }
    }
    // Busy workers may be waiting for this thread to answer their notifications. Waiting for
    // their threads to end, not only for BusyCount to reach 0, keeps a finishing worker from
    // touching the pool after it is gone.
    std::unique_lock lock(m_threadsMutex);
    while (!m_threadEnded.wait_for(lock, std::chrono::milliseconds(5),
                                   [this] { return m_runningThreads == 0; })) {
        lock.unlock();
        QCoreApplication::processEvents();
        lock.lock();
    }
}

void TKVThreadPool::SetWorkerCount(int count) {
    if (count < 0) {
        return;
    }
    std::lock_guard lock(m_lock);
    while (static_cast<int>(m_workers.size()) < count) {
        AddWorker();
    }
    while (static_cast<int>(m_workers.size()) > count) {
        RemoveWorker();
    }
}

void TKVThreadPool::AddWorker() {
    std::lock_guard lock(m_lock);
    m_workers.reserve(m_workers.size() + 1); // no failure once the thread runs
    auto* worker = new TKVThreadPoolWorker(*this);
    {
        std::lock_guard threads(m_threadsMutex);
        ++m_runningThreads;
    }
    m_workers.push_back(worker);
    DispatchItems();
}

void TKVThreadPool::RemoveWorker() {
    std::lock_guard lock(m_lock);
    if (m_workers.empty()) {
        return;
    }
    TKVThreadPoolWorker* worker = m_workers.front();
    m_workers.erase(m_workers.begin());
    worker->m_terminated = true;
    worker->wake();
}

void TKVThreadPool::AddItem(TKVThreadPoolItem* item) {
    std::lock_guard lock(m_lock);
    m_items.push_back(item);
    item->m_pool = this;
    if (m_onItemQueued) {
        m_onItemQueued(this, item);
    }
    DispatchItems();
}

void TKVThreadPool::DispatchItems() {
    std::lock_guard lock(m_lock);
    if (m_items.empty()) {
        return;
    }
    for (TKVThreadPoolWorker* worker : m_workers) {
        if (worker->m_item == nullptr) {
            worker->m_item = m_items.front();
            m_items.pop_front();
            worker->wake();
            return;
        }
    }
}

void TKVThreadPool::ItemFinished(TKVThreadPoolWorker* worker, TKVThreadPoolItem* item) {
    item->m_finishedAt = QDateTime::currentDateTimeUtc();
    // Freed on the window's thread, right after the notification, because its timer lives
    // there and a listener may still look at it while handling WM_ITEM_FINISHED.
    TKVNotifyWindow& window = item->NotifyWindow();
    window.call([&window, item] {
        window.sendMessage(WM_ITEM_FINISHED, 0, item);
        if (item->FreeWhenDone()) {
            delete item;
        }
    });
    std::lock_guard lock(m_lock);
    worker->m_item = nullptr;
    if (!worker->m_terminated) {
        DispatchItems();
    }
}

void TKVThreadPool::threadEnded() {
    std::lock_guard lock(m_threadsMutex);
    --m_runningThreads;
    m_threadEnded.notify_all();
}

void TKVThreadPool::setOnItemQueued(TItemQueuedEvent handler) {
    std::lock_guard lock(m_lock);
    m_onItemQueued = std::move(handler);
}

TKVThreadPoolWorkerList TKVThreadPool::Workers() const {
    std::lock_guard lock(m_lock);
    return m_workers;
}

int TKVThreadPool::workerCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_workers.size());
}

int TKVThreadPool::waitingItemCount() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_items.size());
}

int TKVThreadPool::runningThreadCount() const {
    std::lock_guard lock(m_threadsMutex);
    return m_runningThreads;
}

} // namespace kv

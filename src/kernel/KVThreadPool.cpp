#include "KVThreadPool.h"

#include "common/Exceptions.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/KVNotifyWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <chrono>
#include <exception>
#include <limits>
#include <system_error>

namespace kv {

namespace {

// failure as one of the agent's own exceptions: itself, or an EExternalException describing it.
std::exception_ptr asOwnException(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception&) {
        return failure;
    } catch (const std::exception& e) {
        const TKVException record = captureException(e);
        const bool saysMore = !record.Message.isEmpty() && record.Message != record.ExceptionClass;
        return std::make_exception_ptr(EExternalException(
            saysMore ? record.ExceptionClass + QStringLiteral(": ") + record.Message
                     : record.ExceptionClass));
    } catch (...) {
        return std::make_exception_ptr(
            EExternalException(QStringLiteral("An exception of unknown type was raised")));
    }
}

// The exception own holds (one of the agent's own, see asOwnException); valid while own is, as
// rethrowing copies nothing.
const Exception* exceptionIn(const std::exception_ptr& own) {
    try {
        std::rethrow_exception(own);
    } catch (const Exception& e) {
        return &e;
    }
}

// Hands a listener's failure e to the application's exception handler; without one, to the log.
void handListenerFailure(TKVNotifyWindow& window, const std::exception& e) {
    if (!handleApplicationException(&window, e)) {
        const TKVException record = captureException(e);
        qWarning().noquote() << QStringLiteral("A listener of a work item failed: %1: %2")
                                    .arg(record.ExceptionClass, record.Message);
    }
}

// Runs send, which hands an item's message to the window outside the item's run. A listener
// failing there fails no run: its exception goes where one escaping any other event handler
// goes, never back to a worker, where it would end the process.
void sendOutsideRun(TKVNotifyWindow& window, const std::function<void()>& send) {
    try {
        send();
    } catch (const std::exception& e) {
        handListenerFailure(window, e);
    } catch (...) {
        const std::exception_ptr own = asOwnException(std::current_exception());
        handListenerFailure(window, *exceptionIn(own));
    }
}

} // namespace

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
    sendOutsideRun(m_notifyWindow, [this] {
        m_notifyWindow.sendMessage(WM_ITEM_PROGRESS, static_cast<quintptr>(m_ticks), this);
    });
}

// ---- TKVThreadPoolWorker ----

TKVThreadPoolWorker::TKVThreadPoolWorker(TKVThreadPool& pool) : m_pool(pool) {}

void TKVThreadPoolWorker::start() {
    {
        std::lock_guard threads(m_pool.m_threadsMutex);
        ++m_pool.m_runningThreads;
    }
    try {
        std::thread(&TKVThreadPoolWorker::run, this).detach();
    } catch (const std::system_error& e) {
        m_pool.threadEnded();
        throw EThread(QStringLiteral("Thread creation error: %1")
                          .arg(QString::fromLocal8Bit(e.code().message())));
    }
    m_started = true;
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
    // Whatever a run throws is its failure: an exception leaving this thread would end the
    // process. Listeners of the started message run inside the run, so theirs count too.
    std::exception_ptr failure;
    try {
        item->Execute(this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        item->NotifyWindow().call([this, item, &failure] { retryFailedItem(item, failure); });
    }
    --m_pool.m_busyCount;
    m_pool.ItemFinished(this, item);
}

void TKVThreadPoolWorker::retryFailedItem(TKVThreadPoolItem* item, std::exception_ptr failure) {
    // A retry that fails is handled like the first failure, so MaxRetries bounds the runs and
    // the item always ends finished. failure keeps FailException valid meanwhile.
    for (;;) {
        failure = asOwnException(failure);
        item->m_failException = exceptionIn(failure);
        sendOutsideRun(item->NotifyWindow(), [item] { item->NotifyFailed(); });
        item->m_failException = nullptr;
        if (item->RunCount() > item->MaxRetries() ||
            item->RunCount() == std::numeric_limits<quint16>::max()) {
            return;
        }
        try {
            item->Execute(item->LastWorker());
            return;
        } catch (...) {
            failure = std::current_exception();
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
    if (m_threadsStarted) {
        try {
            worker->start();
        } catch (...) {
            delete worker;
            throw;
        }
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
    if (!worker->m_started) {
        delete worker; // no thread to end
        return;
    }
    worker->m_terminated = true;
    worker->wake();
}

void TKVThreadPool::AddItem(std::unique_ptr<TKVThreadPoolItem> item) {
    std::lock_guard lock(m_lock);
    startThreads();
    item->setFreeWhenDone(true);
    AddItem(item.release());
}

void TKVThreadPool::AddItem(TKVThreadPoolItem* item) {
    std::lock_guard lock(m_lock);
    startThreads();
    m_items.push_back(item);
    item->m_pool = this;
    if (m_onItemQueued) {
        m_onItemQueued(this, item);
    }
    DispatchItems();
}

void TKVThreadPool::startThreads() {
    if (m_threadsStarted) {
        return;
    }
    for (TKVThreadPoolWorker* worker : m_workers) {
        if (!worker->m_started) {
            worker->start(); // should one fail, the next item tries the rest again
        }
    }
    m_threadsStarted = true;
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
        sendOutsideRun(window, [&window, item] { window.sendMessage(WM_ITEM_FINISHED, 0, item); });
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

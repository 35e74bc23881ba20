/*
 * Runs posted jobs on threads started by the constructor. post puts a job into the queue under the
 * mutex and wakes one thread, which takes the oldest job and runs it with the mutex released.
 * After stop, new jobs are refused and the threads drain the queue before they end.
 */
#include "HttpWorkerPool.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kv::platform {

HttpWorkerPool::HttpWorkerPool(unsigned threads, size_t maxQueued, int niceness)
    : m_maxQueued(maxQueued) {
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, niceness] { work(niceness); });
    }
}

HttpWorkerPool::~HttpWorkerPool() {
    stop();
}

bool HttpWorkerPool::post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        // The limit counts waiting jobs, not running ones.
        if (m_stopping || m_jobs.size() >= m_maxQueued) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void HttpWorkerPool::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void HttpWorkerPool::work(int niceness) {
    if (niceness > 0) {
        // Linux keeps a niceness per thread. Failing leaves the thread as it was: only slower.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Empty here means stopping; testing m_stopping instead would drop queued jobs.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A job must not throw: an exception leaving the thread ends the process.
        job();
    }
}

} // namespace kv::platform

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {

// A fixed set of threads running jobs in their order of arrival, with a bounded queue: the HTTP
// front hands it whole requests, and answers 503 itself when the queue is full.
//
//   HttpWorkerPool pool(8, 10000);
//   if (!pool.post([&] { answer(request); })) { refuse(request); }
class HttpWorkerPool {
public:
    // niceness above 0 runs the threads at a lower processor priority than the rest of the
    // process: what they do then waits while others have work.
    HttpWorkerPool(unsigned threads, size_t maxQueued, int niceness = 0);
    ~HttpWorkerPool();
    HttpWorkerPool(const HttpWorkerPool&) = delete;
    HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

    // Queues job; false when the queue is full or the pool is stopping.
    bool post(std::function<void()> job);
    // Runs the queued jobs to their end, then ends the threads.
    void stop();

private:
    void work(int niceness);

    size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kv::platform

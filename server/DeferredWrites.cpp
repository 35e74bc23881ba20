/*
 * Counts queued writes and reports their first failure once the count is back at zero. take()
 * raises the count in a State that its callback shares, so a write may finish after the
 * DeferredWrites itself has gone. pending() polls the outcome while whenDone() leaves a callback
 * for the last write to run; one mutex guards the count, the failure and that callback.
 */
#include "DeferredWrites.h"

#include <mutex>
#include <utility>

namespace kv::platform {

namespace {

thread_local DeferredWrites* t_current = nullptr;

} // namespace

struct DeferredWrites::State {
    std::mutex mutex;
    int pending = 0;
    std::exception_ptr failure;
    std::function<void(std::exception_ptr)> done;

    void finish(std::exception_ptr writeFailure) {
        std::function<void(std::exception_ptr)> call;
        std::exception_ptr reported;
        {
            const std::lock_guard lock(mutex);
            if (writeFailure && !failure) {
                failure = std::move(writeFailure);
            }
            if (--pending == 0 && done) {
                call = std::move(done);
                reported = failure;
            }
        }
        // Runs outside the lock, because the callback may call pending(), which takes the same
        // non-recursive mutex.
        if (call) {
            call(reported);
        }
    }
};

DeferredWrites::DeferredWrites() : m_state(std::make_shared<State>()) {
    t_current = this;
}

DeferredWrites::~DeferredWrites() {
    // Clears the calling thread's pointer, so the object has to end on the thread that made it.
    t_current = nullptr;
}

DeferredWrites* DeferredWrites::onThisThread() {
    return t_current;
}

std::function<void(std::exception_ptr)> DeferredWrites::take() {
    {
        const std::lock_guard lock(m_state->mutex);
        ++m_state->pending;
    }
    return [state = m_state](std::exception_ptr failure) {
        state->finish(std::move(failure));
    };
}

bool DeferredWrites::pending(std::exception_ptr& failure) const {
    const std::lock_guard lock(m_state->mutex);
    failure = m_state->failure;
    return m_state->pending != 0;
}

void DeferredWrites::whenDone(std::function<void(std::exception_ptr)> done) {
    std::exception_ptr failure;
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->pending != 0) {
            m_state->done = std::move(done);
            return;
        }
        failure = m_state->failure;
    }
    done(failure);
}

} // namespace kv::platform

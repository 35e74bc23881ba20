#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace kv::platform {

// While one lives on a thread, a write the store would have that thread wait for is only
// queued, and the owner hears once every such write is done. A thread that serves many
// connections answers others meanwhile instead of waiting for the disk.
class DeferredWrites {
public:
    DeferredWrites();
    ~DeferredWrites();
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;

    // The one on the calling thread, or null.
    static DeferredWrites* onThisThread();

    // For a writer that queued a write instead of waiting: call what it returns once, with the
    // failure or null, when the write is done (on any thread).
    std::function<void(std::exception_ptr)> take();
    // Whether a write taken is not done yet; when none is, failure is the first failure or
    // null.
    bool pending(std::exception_ptr& failure) const;
    // Calls done once every write taken is done, with the first failure or null: at once,
    // here, when none is pending, else on the thread that finishes the last. Once only.
    void whenDone(std::function<void(std::exception_ptr)> done);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kv::platform

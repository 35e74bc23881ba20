#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace kv {

class TKVThreadPoolItem;

// The kernel's hidden notification window: a receiver on the thread that created it (the main
// thread) to which other threads hand messages and calls, each waiting until it was handled.
// Handling therefore always runs on that thread, one call at a time, in the order sent.
//
// The hand-over is a pipe watched by the window's event loop plus a queue under a standard
// mutex, not a blocking queued invocation: Qt's own cross-thread queue is invisible to
// ThreadSanitizer unless Qt itself is built with it, and the pool must stay checkable.
class TKVNotifyWindow : public QObject {
    Q_OBJECT
public:
    // The window procedure: handles message for item and says whether it did. A message it
    // does not handle gets the default processing, which here is to do nothing.
    using WindowProc =
        std::function<bool(quint32 message, quintptr wParam, TKVThreadPoolItem* item)>;

    // The calling thread becomes the window's thread; it must process events for calls from
    // other threads to be answered.
    explicit TKVNotifyWindow(WindowProc proc, QObject* parent = nullptr);
    ~TKVNotifyWindow() override;

    // Runs fn on the window's thread and returns once it has run; an exception fn throws is
    // thrown again here. On the window's thread fn runs at once.
    //   window.call([&] { item->ProgressTimer()->start(); });  // from a worker thread
    void call(const std::function<void()>& fn);
    // Hands the message to the window procedure as call() does; true when it was handled.
    bool sendMessage(quint32 message, quintptr wParam, TKVThreadPoolItem* item);
    // True on the thread that created the window.
    bool isWindowThread() const { return std::this_thread::get_id() == m_threadId; }

private:
    struct PendingCall;

    void ringDoorbell();
    // Answers every call waiting now, oldest first; a handler may process events meanwhile.
    void runPendingCalls();

    WindowProc m_proc;
    const std::thread::id m_threadId;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;
    std::deque<PendingCall*> m_pending;
};

} // namespace kv

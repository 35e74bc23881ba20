#include "KVNotifyWindow.h"

#include "common/Exceptions.h"

#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

// Lives on the stack of the waiting thread until the window has answered it.
struct TKVNotifyWindow::PendingCall {
    explicit PendingCall(const std::function<void()>& call) : fn(call) {}

    const std::function<void()>& fn;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::exception_ptr error;
};

TKVNotifyWindow::TKVNotifyWindow(WindowProc proc, QObject* parent)
    : QObject(parent), m_proc(std::move(proc)), m_threadId(std::this_thread::get_id()) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        throw EOSError(
            QStringLiteral("%1, %2").arg(error).arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TKVNotifyWindow::runPendingCalls);
}

TKVNotifyWindow::~TKVNotifyWindow() {
    // A thread still waiting would wait forever otherwise.
    runPendingCalls();
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TKVNotifyWindow::call(const std::function<void()>& fn) {
    if (isWindowThread()) {
        fn();
        return;
    }
    PendingCall pending{fn};
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(&pending);
    }
    ringDoorbell();
    std::unique_lock lock(pending.mutex);
    pending.answered.wait(lock, [&] { return pending.done; });
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

bool TKVNotifyWindow::sendMessage(quint32 message, quintptr wParam, TKVThreadPoolItem* item) {
    bool handled = false;
    call([&] { handled = m_proc && m_proc(message, wParam, item); });
    return handled;
}

void TKVNotifyWindow::ringDoorbell() {
    // A full pipe already holds a wake-up the window has not read yet, so EAGAIN loses nothing.
    const char byte = 1;
    while (::write(m_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void TKVNotifyWindow::runPendingCalls() {
    char buffer[64];
    while (::read(m_pipe[0], buffer, sizeof buffer) > 0) {
    }
    // One at a time, so that a handler that processes events answers later calls after this
    // one and never before an earlier one.
    for (;;) {
        PendingCall* pending = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty()) {
                return;
            }
            pending = m_pending.front();
            m_pending.pop_front();
        }
        std::exception_ptr error;
        try {
            pending->fn();
        } catch (...) {
            error = std::current_exception(); // thrown again in the waiting thread
        }
        std::lock_guard lock(pending->mutex);
        pending->error = error;
        pending->done = true;
        pending->answered.notify_one();
    }
}

} // namespace kv

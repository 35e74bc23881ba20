#pragma once

#include "errors/TKVException.h"

#include <QList>

#include <exception>
#include <functional>

class QObject;

namespace kv {

// Captured failures waiting to be handled, oldest first; each entry's message is its text.
using TKVExceptionQueue = QList<TKVException>;

// Failures captured on any thread and handled on the thread of a context object, in later turns
// of its event loop, one at a time, oldest first. While one is being handled (a dialog's own
// event loop runs), later turns leave theirs to it; a failure while handling one is captured in
// its turn.
//
//   DeferredFailures failures(kernel, [&](const TKVException& r) { show(r); });
//   failures.capture(e);                        // from any thread; returns at once
class DeferredFailures {
public:
    using Handler = std::function<void(const TKVException& record)>;

    // context must outlive this object; handle runs on its thread.
    DeferredFailures(QObject& context, Handler handle);

    // Records e and returns at once.
    void capture(const std::exception& e);
    // The failures not handled yet; the one being handled is still the first.
    const TKVExceptionQueue& queue() const { return m_queue; }

private:
    void enqueue(TKVException record);
    void handleQueued();

    QObject& m_context;
    Handler m_handle;
    TKVExceptionQueue m_queue;
    bool m_handling = false;
};

} // namespace kv

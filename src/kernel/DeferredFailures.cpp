#include "DeferredFailures.h"

#include "kernel/ExceptionCapture.h"

#include <QObject>
#include <QScopeGuard>
#include <QThread>

namespace kv {

DeferredFailures::DeferredFailures(QObject& context, Handler handle)
    : m_context(context), m_handle(std::move(handle)) {}

void DeferredFailures::capture(const std::exception& e) {
    TKVException record = captureException(e);
    if (QThread::currentThread() == m_context.thread()) {
        enqueue(std::move(record));
        return;
    }
    // The queue belongs to the context's thread; the record travels there on its own.
    QMetaObject::invokeMethod(
        &m_context, [this, record] { enqueue(record); }, Qt::QueuedConnection);
}

void DeferredFailures::enqueue(TKVException record) {
    m_queue.append(std::move(record));
    QMetaObject::invokeMethod(
        &m_context, [this] { handleQueued(); }, Qt::QueuedConnection);
}

void DeferredFailures::handleQueued() {
    if (m_handling) {
        return;
    }
    m_handling = true;
    // Should a handling throw past us, what still waits gets a turn of its own.
    const auto done = qScopeGuard([this] {
        m_handling = false;
        if (!m_queue.isEmpty()) {
            QMetaObject::invokeMethod(
                &m_context, [this] { handleQueued(); }, Qt::QueuedConnection);
        }
    });
    while (!m_queue.isEmpty()) {
        const TKVException record = m_queue.first();
        // However its handling ends, a record is handled once.
        const auto remove = qScopeGuard([this] { m_queue.removeFirst(); });
        try {
            m_handle(record);
        } catch (const std::exception& e) {
            // A failure while showing one (saving corrected settings, say) is shown in its turn.
            capture(e);
        }
    }
}

} // namespace kv

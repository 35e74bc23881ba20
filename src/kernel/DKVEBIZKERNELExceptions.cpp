// The kernel's handling of captured failures: capture, deferral and classification.
#include "DKVEBIZKERNEL.h"
#include "common/ApplicationTitle.h"
#include "errors/ExceptionReport.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/SendMailThreadPoolItem.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QThread>

namespace kv {

void TdmEBIZKERNEL::queueException(const std::exception& e) {
    TKVException record = captureException(e);
    if (QThread::currentThread() == thread()) {
        enqueueException(std::move(record));
        return;
    }
    // The queue belongs to the main thread; the record travels there on its own.
    QMetaObject::invokeMethod(
        this, [this, record] { enqueueException(record); }, Qt::QueuedConnection);
}

void TdmEBIZKERNEL::handleApplicationException(QObject*, const std::exception& e) {
    queueException(e);
}

void TdmEBIZKERNEL::enqueueException(TKVException record) {
    m_exceptionQueue.append(std::move(record));
    QMetaObject::invokeMethod(
        this, [this] { handleQueuedExceptions(); }, Qt::QueuedConnection);
}

void TdmEBIZKERNEL::handleQueuedExceptions() {
    if (m_handlingException) {
        return;
    }
    m_handlingException = true;
    // Should a handling throw past us, what still waits gets a step of its own.
    const auto done = qScopeGuard([this] {
        m_handlingException = false;
        if (!m_exceptionQueue.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this] { handleQueuedExceptions(); }, Qt::QueuedConnection);
        }
    });
    while (!m_exceptionQueue.isEmpty()) {
        const TKVException record = m_exceptionQueue.first();
        // However its handling ends, a record is handled once.
        const auto remove = qScopeGuard([this] { m_exceptionQueue.removeFirst(); });
        try {
            processException(record);
        } catch (const std::exception& e) {
            // A failure while showing one (saving corrected settings, say) is shown in its turn.
            queueException(e);
        }
    }
}

void TdmEBIZKERNEL::processException(const TKVException& record) {
    if (isLoginRejection(record)) {
        questions().showMessage(record.Message);
        return;
    }
    QStringList lines;
    buildExceptionReport(record, lines,
                         {applicationTitle(), m_sessionInfo.UserName,
                          SystemInfo::current(m_env.tempFolder), QDateTime::currentDateTime()});
    if (isTransportFailure(record) || isConnectionFailure(record)) {
        askConnectionSettings(record.Message);
    } else {
        questions().showErrorDialog(record, lines);
    }
}

void TdmEBIZKERNEL::sendExceptionReport(const TKVException& record, QStringList& lines) {
    queueReportMail(QString(), record.Message, &lines);
}

void TdmEBIZKERNEL::sendReportMail(const QString& sender, const QString& subject,
                                   QStringList* lines) {
    kv::sendReportMail(m_mailSettings, m_sessionInfo, sender, subject, lines);
}

void TdmEBIZKERNEL::queueReportMail(const QString& sender, const QString& subject,
                                    QStringList* lines) {
    kv::queueReportMail(*this, m_mailSettings, m_sessionInfo, sender, subject, lines,
                        m_env.programFile);
}

bool TdmEBIZKERNEL::isOnCompanyNetwork() const {
    return kv::isOnCompanyNetwork(m_mailSettings.companyAddressRange);
}

} // namespace kv

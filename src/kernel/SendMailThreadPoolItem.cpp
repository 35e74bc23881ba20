#include "SendMailThreadPoolItem.h"

#include "common/Exceptions.h"
#include "kernel/CustomThreadedKernel.h"

#include <QDateTime>

#include <memory>

namespace kv {

TMailerThr::TMailerThr(TKVNotifyWindow& notifyWindow, QString host, QString subject,
                       QString recipient, QString sender, QString body, quint16 port)
    : TKVThreadPoolItem(notifyWindow, kMaxRetries), m_host(std::move(host)),
      m_subject(std::move(subject)), m_recipient(std::move(recipient)), m_sender(std::move(sender)),
      m_body(std::move(body)), m_port(port) {}

void TMailerThr::Execute(TKVThreadPoolWorker* worker) {
    TKVThreadPoolItem::Execute(worker);
    deliverMail(m_host, m_port, {m_subject, m_recipient, m_sender, m_body});
}

void queueReportMail(TCustomThreadedKernel& kernel, const MailSettings& settings,
                     const TKVSessionInfo& session, const QString& sender,
                     const QString& subjectText, QStringList* lines, const QString& programFile) {
    const std::optional<ReportMail> mail =
        composeReportMail(settings, session, sender, reportMailSubject(subjectText, programFile),
                          lines, QDateTime::currentDateTime());
    if (!mail) {
        return;
    }
    if (kernel.poolCount() == 0) {
        return; // nowhere to send it from: lost, like a mail the server refuses
    }
    // Once queued the item is the pool's, even when the item-queued listener then fails.
    auto item = std::make_unique<TMailerThr>(kernel.notifyWindow(), mail->host,
                                             mail->message.subject, mail->message.recipient,
                                             mail->message.sender, mail->message.body, mail->port);
    try {
        kernel.queueItem(0, std::move(item));
    } catch (const Exception&) {
        // The user asked for a report, not for its delivery: that failure ends here.
    }
}

} // namespace kv

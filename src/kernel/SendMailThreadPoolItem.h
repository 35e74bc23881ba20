#pragma once

#include "errors/ReportMail.h"
#include "kernel/KVThreadPool.h"

#include <QString>
#include <QStringList>

namespace kv {

class TCustomThreadedKernel;
class TKVNotifyWindow;

// A report mail sent on a pool worker. Delivery is fire-and-forget: whatever happens on the
// way, the item ends normally and the pool destroys it (FreeWhenDone).
class TMailerThr : public TKVThreadPoolItem {
public:
    // A failed run would be repeated up to three times, but sending never fails the run.
    static constexpr quint16 kMaxRetries = 3;

    TMailerThr(TKVNotifyWindow& notifyWindow, QString host, QString subject, QString recipient,
               QString sender, QString body, quint16 port = net::SmtpClient::kDefaultPort);

    // Sends the mail over SMTP (EHLO, no authentication); a failure loses the mail silently.
    void Execute(TKVThreadPoolWorker* worker) override;

    const QString& Host() const { return m_host; }
    quint16 Port() const { return m_port; }
    const QString& Subject() const { return m_subject; }
    const QString& Recipient() const { return m_recipient; }
    const QString& Sender() const { return m_sender; }
    // Lines ended by CR LF.
    const QString& Body() const { return m_body; }

private:
    QString m_host;
    QString m_subject;
    QString m_recipient;
    QString m_sender;
    QString m_body;
    quint16 m_port;
};

// Composes the report mail (subject: subjectText, " - " and programFile's name) and queues it
// on the kernel's first pool; returns at once. Nobody logged in: nothing is queued. A failure
// to queue loses the mail silently, as a failed delivery does.
//   queueReportMail(kernel, MailSettings::builtIn(), session, {}, record.Message, &lines,
//                   host.programFile);
void queueReportMail(TCustomThreadedKernel& kernel, const MailSettings& settings,
                     const TKVSessionInfo& session, const QString& sender,
                     const QString& subjectText, QStringList* lines, const QString& programFile);

} // namespace kv

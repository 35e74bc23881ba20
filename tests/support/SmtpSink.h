#pragma once

#include "errors/ReportMail.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace kv::test {

// A real SMTP server on a free loopback port (Python's aiosmtpd, Debian's python3-aiosmtpd)
// that keeps every message it accepts, decoded by Python's mail parser, as a JSON object:
// esmtp, authenticated, mail_from, rcpt_tos, from, to, subject, date, content_type, charset,
// body.
class SmtpSink {
public:
    // Messages are kept in folder, which must exist.
    explicit SmtpSink(QString folder);
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // Starts the server and waits until it accepts connections; false with error() otherwise.
    bool start();
    const QString& error() const { return m_error; }
    quint16 port() const { return m_port; }

    // The messages accepted so far, in order.
    QList<QJsonObject> messages() const;

    // Report mail settings that send to port on 127.0.0.1, inside and outside the company
    // ("203.0."), from agent@example.com to reports@example.com.
    static MailSettings mailSettings(quint16 port);

private:
    bool hasEnded();

    QString m_folder;
    pid_t m_pid = -1;
    quint16 m_port = 0;
    QString m_error;
};

// A loopback port nothing listens on: connections to it are refused.
quint16 closedLoopbackPort();

} // namespace kv::test

#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kv {

// A mail could not be handed to the SMTP server: no connection, a refused sender or recipient,
// a broken exchange, or an address that cannot be sent.
KV_DECLARE_EXCEPTION(ESMTPException, Exception);

} // namespace kv

namespace kv::net {

// One plain-text mail. The body's lines may end in CR LF, LF or CR; they go out as CR LF.
struct MailMessage {
    QString subject;
    QString recipient; // one address, "support@example.com"
    QString sender;    // one address
    QString body;
};

// The mail as it goes over the wire: the header (Date, From, To, Subject, MIME) and the body in
// UTF-8 quoted-printable, lines ended by CR LF. A subject of several lines becomes one line; one
// that is not plain ASCII, or is long, goes as RFC 2047 encoded words.
QByteArray formatMailMessage(const MailMessage& message, const QDateTime& date);

// Plain SMTP over libcurl: EHLO, no authentication, no TLS, no proxy.
//
//   SmtpClient("smtp.example.com").send({"Subject", "to@example.com", "from@example.com", body});
class SmtpClient {
public:
    static constexpr quint16 kDefaultPort = 25;

    explicit SmtpClient(QString host, quint16 port = kDefaultPort);

    // Delivers message to the server and disconnects, also after a failure. Throws
    // ESMTPException when the server does not take it.
    void send(const MailMessage& message) const;

private:
    QString m_host;
    quint16 m_port;
};

} // namespace kv::net

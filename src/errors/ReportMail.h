#pragma once

#include "net/SmtpClient.h"
#include "soap/KVSoapTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// Where report mails go and from which server. The built-in values are values of the build
// (CMake cache variables, see the README); tests make their own.
struct MailSettings {
    QString reportRecipient;     // the mailbox that receives reports
    QString defaultSender;       // the sender when the session has no e-mail address
    QString companyMailServer;   // the SMTP host inside the company network
    QString publicMailServer;    // the SMTP host everywhere else
    QString companyAddressRange; // the start of the company's IPv4 addresses, "203.0."
    quint16 port = net::SmtpClient::kDefaultPort;

    static MailSettings builtIn();
};

// True when one of the addresses contains range; the addresses are searched as one text, so
// with "203.0." the address 10.203.0.1 counts too. An empty range matches nothing.
bool isOnCompanyNetwork(const QStringList& addresses, const QString& range);
// The same for this workstation's addresses (getLocalAddresses); a host name that does not
// resolve counts as outside.
bool isOnCompanyNetwork(const QString& range);

// The company's mail server inside its network, the public one elsewhere.
QString selectMailServer(const MailSettings& settings, const QStringList& localAddresses);
// The same for this workstation.
QString selectMailServer(const MailSettings& settings);

// A report mail ready to go: which server, and the message.
struct ReportMail {
    QString host;
    quint16 port = net::SmtpClient::kDefaultPort;
    net::MailMessage message;
};

// The subject of a queued report mail: the text, " - " and the running program's file name.
// reportMailSubject("M", "/opt/kv/kvebizcc") == "M - kvebizcc"
QString reportMailSubject(const QString& text, const QString& programFile);

// Composes the report mail of the logged-in user; nothing when nobody is logged in. The sender
// is the given one, else the session's e-mail address, else the default sender. The SESSION
// INFO block becomes the first entry of lines (which keeps it; none given: the mail holds the
// block alone), and the body is every entry followed by CR LF. The subject stays as given.
std::optional<ReportMail> composeReportMail(const MailSettings& settings,
                                            const TKVSessionInfo& session, const QString& sender,
                                            const QString& subject, QStringList* lines,
                                            const QDateTime& timestamp);

// Hands one mail to an SMTP server and says whether it was taken. Report mails are
// fire-and-forget: a server that cannot be reached or refuses the mail loses it without trace,
// so nothing is thrown. The mail job of the worker pool calls this.
bool deliverMail(const QString& host, quint16 port, const net::MailMessage& message) noexcept;

// Composes the report mail and sends it at once in the calling thread; the subject is used
// unchanged. False when nobody is logged in or the mail was not delivered.
bool sendReportMail(const MailSettings& settings, const TKVSessionInfo& session,
                    const QString& sender, const QString& subject, QStringList* lines);

} // namespace kv

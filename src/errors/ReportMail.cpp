/*
 * Builds the report mail of the logged-in user and hands it to an SMTP server. composeReportMail
 * puts the session block in front of the caller's lines and picks the server by the workstation's
 * own addresses; deliverMail sends the result and turns every exception into false. sendReportMail
 * does both in the calling thread, which waits until the attempt is over.
 */
#include "ReportMail.h"

#include "common/BuildConfig.h"
#include "errors/ExceptionReport.h"
#include "os/LocalAddresses.h"

#include <QFileInfo>

namespace kv {

MailSettings MailSettings::builtIn() {
    MailSettings settings;
    settings.reportRecipient = QStringLiteral(KVEBIZ_REPORT_RECIPIENT);
    settings.defaultSender = QStringLiteral(KVEBIZ_DEFAULT_SENDER);
    settings.companyMailServer = QStringLiteral(KVEBIZ_COMPANY_MAIL_SERVER);
    settings.publicMailServer = QStringLiteral(KVEBIZ_PUBLIC_MAIL_SERVER);
    settings.companyAddressRange = QStringLiteral(KVEBIZ_COMPANY_ADDRESS_RANGE);
    return settings;
}

bool isOnCompanyNetwork(const QStringList& addresses, const QString& range) {
    // contains finds an empty string in any text, so without this test an empty range would place
    // every workstation inside the company.
    if (range.isEmpty()) {
        return false;
    }
    QString text;
    for (const QString& address : addresses) {
        text += address + QStringLiteral("\r\n");
    }
    return text.contains(range);
}

bool isOnCompanyNetwork(const QString& range) {
    return isOnCompanyNetwork(getLocalAddresses(), range);
}

QString selectMailServer(const MailSettings& settings, const QStringList& localAddresses) {
    return isOnCompanyNetwork(localAddresses, settings.companyAddressRange)
               ? settings.companyMailServer
               : settings.publicMailServer;
}

QString selectMailServer(const MailSettings& settings) {
    return selectMailServer(settings, getLocalAddresses());
}

QString reportMailSubject(const QString& text, const QString& programFile) {
    return QStringLiteral("%1 - %2").arg(text, QFileInfo(programFile).fileName());
}

std::optional<ReportMail> composeReportMail(const MailSettings& settings,
                                            const TKVSessionInfo& session, const QString& sender,
                                            const QString& subject, QStringList* lines,
                                            const QDateTime& timestamp) {
    // Tested before the list is touched, so without a logged-in user the caller's lines stay as
    // they were.
    if (session.UserName.isEmpty()) {
        return std::nullopt;
    }
    ReportMail mail;
    mail.message.subject = subject;
    mail.message.recipient = settings.reportRecipient;
    mail.message.sender = !sender.isEmpty()          ? sender
                          : !session.Email.isEmpty() ? session.Email
                                                     : settings.defaultSender;
    QStringList ownLines;
    // Refers to the caller's list when there is one, so the prepend below changes it; a second
    // call with the same list puts a second block in front.
    QStringList& body = lines != nullptr ? *lines : ownLines;
    body.prepend(sessionInfoText(session, timestamp));
    mail.host = selectMailServer(settings);
    mail.port = settings.port;
    // The session block already ends in CR LF, so the one added here leaves an empty line after
    // it.
    for (const QString& line : body) {
        mail.message.body += line + QStringLiteral("\r\n");
    }
    return mail;
}

bool deliverMail(const QString& host, quint16 port, const net::MailMessage& message) noexcept {
    try {
        // The client is made inside the try block, so a failure while constructing it also ends as
        // false.
        net::SmtpClient(host, port).send(message);
        return true;
    } catch (...) {
        // Lost without trace: nobody waits for a report mail.
        return false;
    }
}

bool sendReportMail(const MailSettings& settings, const TKVSessionInfo& session,
                    const QString& sender, const QString& subject, QStringList* lines) {
    const std::optional<ReportMail> mail =
        composeReportMail(settings, session, sender, subject, lines, QDateTime::currentDateTime());
    // The has_value test comes first because mail may be empty, and then must not be dereferenced.
    return mail.has_value() && deliverMail(mail->host, mail->port, mail->message);
}

} // namespace kv

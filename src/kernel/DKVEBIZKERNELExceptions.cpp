// The kernel's handling of captured failures: their classification, and the report mail.
#include "DKVEBIZKERNEL.h"
#include "common/ApplicationTitle.h"
#include "errors/ExceptionReport.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/SendMailThreadPoolItem.h"

#include <QDateTime>

namespace kv {

// Failures are captured here first and handled later by processException, which sorts them into
// rejected logins, connection trouble and everything else. The mail methods below pass the
// kernel's mail settings and session record to free functions of the same names.
void TdmEBIZKERNEL::queueException(const std::exception& e) {
    m_failures.capture(e);
}

void TdmEBIZKERNEL::handleApplicationException(QObject*, const std::exception& e) {
    queueException(e);
}

void TdmEBIZKERNEL::processException(const TKVException& record) {
    // Tested first: a refused login is an ordinary answer, so the user sees just the message,
    // without a report or an offer to change settings.
    if (isLoginRejection(record)) {
        questions().showMessage(record.Message);
        return;
    }
    QStringList lines;
    // The user name and time are those of the handling, which can be later than the capture.
    buildExceptionReport(record, lines,
                         {applicationTitle(), m_sessionInfo.UserName,
                          SystemInfo::current(m_env.tempFolder), QDateTime::currentDateTime()});
    // Either kind leads to the settings question, where answering No ends the application.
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
    // The kv:: is needed: inside the class the plain name finds this member, which hides the free
    // function.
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

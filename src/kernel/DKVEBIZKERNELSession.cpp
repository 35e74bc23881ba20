// The kernel's platform connection and session operations.
#include "DKVEBIZKERNEL.h"
#include "soap/KVSoapServiceClient.h"

#include <QCoreApplication>

namespace kv {

namespace {

// The record after a login the platform answered with its header: all of the header but the
// credentials and the session address, which are this side's own.
TKVSessionInfo fromHeader(TKVSessionInfo header, const TKVSessionInfo& current) {
    header.UserName = current.UserName;
    header.Pwd = current.Pwd;
    header.ValidationServer = current.ValidationServer;
    return header;
}

} // namespace

bool TdmEBIZKERNEL::ask(QuestionKind kind, const QString& text) {
    return (m_questions != nullptr ? m_questions : &m_unattended)->askYesNo(kind, text);
}

std::unique_ptr<KVSoapServiceClient> TdmEBIZKERNEL::getService(const QString& address) {
    if (!m_unattendedDeadline) {
        return m_connection.service(address);
    }
    net::TransferLimits limits;
    limits.postDeadline = *m_unattendedDeadline;
    return m_connection.service(address, limits);
}

void TdmEBIZKERNEL::attachSessionHeader(KVSoapServiceClient& proxy) {
    proxy.setOutboundHeader(m_sessionInfo);
}

std::unique_ptr<KVSoapServiceClient> TdmEBIZKERNEL::getSessionService(const QString& address) {
    std::unique_ptr<KVSoapServiceClient> proxy = getService(address);
    attachSessionHeader(*proxy);
    return proxy;
}

bool TdmEBIZKERNEL::login(const QString& address) {
    const std::unique_ptr<KVSoapServiceClient> proxy = getService(address);
    if (!proxy->Login(m_sessionInfo.UserName, m_sessionInfo.Pwd)) {
        return false;
    }
    TKVSessionInfo& s = m_sessionInfo;
    if (const std::optional<TKVSessionInfo>& h = proxy->responseHeader()) {
        s = fromHeader(*h, s);
    } else {
        // Accepted without a session: nothing of a previous session may linger.
        TKVSessionInfo reset;
        reset.UserName = s.UserName;
        reset.Pwd = s.Pwd;
        reset.DataPrivilege = reset.CustomerLevel = reset.GroupType = reset.GroupID = -1;
        reset.AccessLevel = reset.CustomerGroup = -1;
        reset.custNo = QStringLiteral("000000");
        reset.Language = QStringLiteral("EN");
        s = reset;
    }
    s.ValidationServer = proxy->url();
    m_loggedIn = proxy->responseHeader().has_value();
    return m_loggedIn;
}

bool TdmEBIZKERNEL::confirmLogout() {
    if (!m_runningApplets.isEmpty() &&
        ask(QuestionKind::Information,
            QStringLiteral("You have %1 applets running. Logging out will terminate these \r\n"
                           "applets. Are you sure you want to log out?")
                .arg(m_runningApplets.count()))) {
        terminateAllApplets();
    }
    bool allow = m_runningApplets.isEmpty();
    callHandler(m_onConfirmLogout, this, allow);
    return allow;
}

bool TdmEBIZKERNEL::logoff(const QString&) {
    if (!confirmLogout()) {
        return false;
    }
    const bool result = getSessionService(m_settings->getServiceURL())->Logoff();
    m_loggedIn = !result;
    forgetCredentials();
    return result;
}

void TdmEBIZKERNEL::forgetCredentials() {
    TKVSessionInfo& s = m_sessionInfo;
    s.Pwd.clear();
    s.SessionID.clear();
    s.LastName.clear();
    s.FirstName.clear();
    s.UserName.clear();
    s.UserID = 0;
    s.Language = QStringLiteral("EN");
    s.custNo = QStringLiteral("000000");
}

void TdmEBIZKERNEL::endSessionUnattended(std::chrono::milliseconds deadline) {
    m_unattendedDeadline = deadline;
    // The agent is ending: a question asked later would keep it alive with nobody to answer.
    m_questions = nullptr;
    // Nobody is there to answer or to read an error: each applet is ended on its own, and a
    // platform that does not answer costs at most the deadline per call.
    if (!runsAsApplet()) {
        while (!m_runningApplets.isEmpty()) {
            const QString entry = m_runningApplets.entry(0);
            const qsizetype eq = entry.indexOf(u'=');
            const QString identifier = entry.left(eq);
            const QString path = entry.mid(eq + 1);
            m_launcher.kill(path, identifier);
            try {
                appletFinished(path, identifier);
            } catch (const std::exception&) {
                m_runningApplets.removeAt(0); // its end could not be reported
            }
        }
    }
    if (m_loggedIn) {
        try {
            getSessionService(m_settings->getServiceURL())->Logoff();
        } catch (const std::exception&) {
            // The platform ends the session once it has been idle long enough.
        }
    }
    m_loggedIn = false;
    forgetCredentials();
    m_unattendedDeadline.reset();
}

bool TdmEBIZKERNEL::closeSession() {
    if (!m_loggedIn) {
        confirmLogout(); // its answer does not keep the agent from closing
        return true;
    }
    try {
        return logoff(QString());
    } catch (const std::exception&) {
        return ask(QuestionKind::Confirmation,
                   QStringLiteral("An error occured while closing the connection to the Platform "
                                  "server. \r\n Close anyway?"));
    }
}

bool TdmEBIZKERNEL::checkSession() {
    return getSessionService(m_sessionInfo.ValidationServer)->checkSession();
}

void TdmEBIZKERNEL::retrieveUserCustomers(const QString& userName) {
    const QStringList customers =
        getSessionService(m_sessionInfo.ValidationServer)
            ->getUserCustomers(userName.isEmpty() ? m_sessionInfo.UserName : userName);
    m_customerList = customers;
}

void TdmEBIZKERNEL::editSettings() {
    if (m_settingsEditor && m_settingsEditor(*m_settings)) {
        saveSettings();
    }
}

void TdmEBIZKERNEL::askConnectionSettings(const QString& message) {
    const QString text =
        QStringLiteral("An error occured connecting to the platform server.\r\n\r\n"
                       "The message is :\r\n") +
        message + QStringLiteral("\r\n") + QStringLiteral("Would you ") + QStringLiteral("\r\n") +
        QStringLiteral("like to inspect your connection settings?");
    if (ask(QuestionKind::Information, text)) {
        editSettings();
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // Once the current event has been handled, the event loop ends and the agent with it.
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
}

} // namespace kv

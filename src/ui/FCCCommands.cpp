// The main window's sequences: start-up, the session's state, the Start menu, login, logout
// and the commands.
#include "FCC.h"
#include "applets/DDomain.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"
#include "kernel/UserQuestions.h"
#include "messaging/DDirectMsg.h"
#include "messaging/DPlatform.h"
#include "os/ScreenCursor.h"
#include "os/brightelAutostart.h"
#include "soap/KVSoapTypes.h"
#include "ui/FProgressBar.h"
#include "ui/ToolWindows.h"
#include "ui/WorkbenchMenu.h"
#include "ui/dialogs/FKVEbizClientAbout.h"
#include "ui/dialogs/FLogin.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace kv {

namespace {

// Removes the kernel's download hooks when a command is done, also when it failed. Once
// stop is set (the desktop session ends), the download ends at its next block.
class DownloadHooks {
public:
    DownloadHooks(IKVEBIZKERNEL& kernel, TDownloadProgress& progress, const bool& stop)
        : m_kernel(kernel), m_progress(progress) {
        m_kernel.setOnWorkBegin([&kernel, &progress](QObject*, qint64 expected) {
            progress.show(kernel.getDownloadName(), expected);
        });
        m_kernel.setOnWork([&progress, &stop](QObject*, qint64 soFar) {
            progress.update(soFar);
            if (stop) {
                throw EAbort(QStringLiteral("The download was stopped: the agent is ending."));
            }
        });
        m_kernel.setOnWorkEnd([&progress](QObject*, TWorkMode) { progress.close(); });
    }
    ~DownloadHooks() {
        m_kernel.setOnWorkBegin({});
        m_kernel.setOnWork({});
        m_kernel.setOnWorkEnd({});
        m_progress.close(); // a failed download leaves no window behind
    }
    DownloadHooks(const DownloadHooks&) = delete;
    DownloadHooks& operator=(const DownloadHooks&) = delete;

private:
    IKVEBIZKERNEL& m_kernel;
    TDownloadProgress& m_progress;
};

void resetToGuest(TKVSessionInfo& session) {
    session.UserID = 0;
    session.Language = QStringLiteral("EN");
}

} // namespace

void TfrmCC::StartUp() {
    IKVEBIZKERNEL& kernel = m_services.kernel;
    aExit->setVisible(true);
    if (kernel.getSettings().AutoLoadHelp) {
        kernel.shellOpen(agentHomePageUrl(), QString());
    }
    kernel.setOnNewVersion(
        [this](QObject*, const QString& location) { AskDownloadNewVersion(location); });
    QPointer<TfrmCC> self(this);
    m_services.directory.setOnDomainsLoaded([self](QObject*) {
        // The menu is rebuilt only between commands: a command may be using its modules.
        if (self) {
            self->runWhenIdle([self] {
                if (self) {
                    self->DirectoryLoaded();
                }
            });
        }
    });
    btnEBUSINESSAction->setVisible(false);
    aConnect->setVisible(false);
    setStatus(QStringLiteral("Connecting..."));
    kernel.checkForUpdate();
    m_services.directory.openDomains(kernel.getSettings().getServiceURL());
}

void TfrmCC::DirectoryLoaded() {
    btnEBUSINESSAction->setVisible(true);
    aConnect->setVisible(true);
    RefreshUserState(m_services.kernel.isLoggedIn());
}

void TfrmCC::RefreshUserState(bool loggedIn) {
    // The state first: a user menu that fails to load must not hide a live session.
    applyUserState(loggedIn);
    BuildWorkbenchMenu();
    // Safe to let events run: no other command starts while this one does (see CommandGate).
    QCoreApplication::processEvents();
}

void TfrmCC::applyUserState(bool loggedIn) {
    aOnlineUsers->setVisible(loggedIn);
    m_tbCC->updateGeometry();
    TKVSessionInfo& session = m_services.kernel.getSessionInfo();
    if (loggedIn) {
        bindLogonButton(aDisconnect);
        setStatus(QStringLiteral("%1 %2").arg(session.FirstName, session.LastName));
        m_services.windows.ensureMessageWindow();
        m_services.messages.refreshUsers();
        m_services.messages.startTimers();
    } else {
        m_services.messages.stopTimers();
        bindLogonButton(aConnect);
        setStatus(QStringLiteral("Guest User"));
        resetToGuest(session);
    }
}

void TfrmCC::BuildWorkbenchMenu() {
    const ScreenCursorScope busy(CursorShape::HourGlass);
    WorkbenchMenu::removeDomainEntries(m_mnuWorkbench);
    m_currentDomain = nullptr;
    dataset::ClientDataSet& domains = m_services.directory.getDomains();
    if (!domains.isActive()) {
        return;
    }
    const TKVSessionInfo& session = m_services.kernel.getSessionInfo();
    QPointer<TfrmCC> self(this);
    const WorkbenchMenu::LaunchHandler launch = [self](QAction*, TdmDOMAIN& domain,
                                                       const QString& url, int appId) {
        if (self) {
            // The branch that owns the domain goes only between commands (see StartUp).
            self->runCommand([&] { self->LaunchMenuEntry(domain, url, appId); });
        }
    };
    for (domains.first(); !domains.eof(); domains.next()) {
        auto module = std::make_unique<TdmDOMAIN>(m_services.kernel);
        module->setEndpoint(domains.fieldByName(u"ENDPOINT").asString());
        module->setPackageLocation(domains.fieldByName(u"KVXLOC").asString());
        TdmDOMAIN* domain = module.get();
        QMenu* branch = WorkbenchMenu::addDomainEntry(
            m_mnuWorkbench, domains.fieldByName(u"DOMAINNAME").asString(), std::move(module));
        m_currentDomain = domain;
        domain->loadUserMenu(session.UserID, session.Language);
        WorkbenchMenu::buildMenuLevel(branch, *domain, -1, launch);
    }
}

void TfrmCC::LaunchMenuEntry(TdmDOMAIN& domain, const QString& commandUrl, int appId) {
    const DownloadHooks hooks(m_services.kernel, m_services.windows.downloadProgress(), m_ending);
    domain.executeCommand(commandUrl, appId);
}

void TfrmCC::DoLogin() {
    IKVEBIZKERNEL& kernel = m_services.kernel;
    for (;;) {
        DoLogout();
        if (!showLoginDialog(kernel.getSessionInfo(), this)) {
            return;
        }
        if (kernel.login(kernel.getSettings().getServiceURL())) {
            RefreshUserState(kernel.isLoggedIn());
            return;
        }
        repaint();
        QCoreApplication::processEvents();
    }
}

void TfrmCC::DoLogout() {
    IKVEBIZKERNEL& kernel = m_services.kernel;
    m_services.messages.stopTimers();
    bool closed = false;
    try {
        closed = kernel.closeSession();
    } catch (...) {
        restartChatIfLoggedIn();
        throw;
    }
    if (!closed) {
        // The user kept the session (and its applets): the chat goes on.
        restartChatIfLoggedIn();
        return;
    }
    resetToGuest(kernel.getSessionInfo());
    SaveBarSettings();
    m_services.windows.closeOnlineUsers();
    RefreshUserState(kernel.isLoggedIn());
}

void TfrmCC::restartChatIfLoggedIn() {
    if (m_services.kernel.isLoggedIn()) {
        m_services.messages.startTimers();
    }
}

void TfrmCC::AskDownloadNewVersion(const QString& location) {
    const QString question =
        QStringLiteral("A new version of this software is available at : %1.\r\nDo you want "
                       "to download this package?")
            .arg(location);
    if (!m_services.questions.askYesNo(QuestionKind::Information, question)) {
        return;
    }
    try {
        m_services.kernel.shellOpen(location, QString()); // its result does not matter
    } catch (const std::exception& e) {
        // A location the agent does not open (no web address): the user who said Yes is told,
        // and the agent stays.
        m_services.kernel.queueException(e);
        return;
    }
    QCoreApplication::quit();
}

void TfrmCC::endWithDesktopSession() {
    m_ending = true;
    m_services.messages.stopTimers();
    // A desktop logout waits for nobody: no question, and a few seconds for the platform.
    m_services.kernel.endSessionUnattended(std::chrono::seconds(3));
    close();
}

void TfrmCC::closeEvent(QCloseEvent* event) {
    // The close is never refused: a logoff that fails still lets the agent end.
    if (!m_ending) {
        try {
            m_services.kernel.closeSession();
        } catch (const std::exception& e) {
            m_services.kernel.queueException(e);
        }
    }
    event->accept();
    TAppBarForm::closeEvent(event); // keeps the bar's settings
    QCoreApplication::quit();
}

void TfrmCC::showOnlineUsers() {
    m_services.windows.showOnlineUsers();
}

void TfrmCC::showAbout() {
    kv::showAbout(this);
}

void TfrmCC::editOptions() {
    m_services.kernel.editSettings();
    m_services.autostart.setStartNextLogon(m_services.kernel.getSettings().AutoStart);
}

void TfrmCC::openCompanyWebSite() {
    m_services.kernel.shellOpen(m_services.kernel.getSettings().applyMappings(companyWebSiteUrl()),
                                QString());
}

} // namespace kv

#pragma once

#include "os/SingleInstance.h"
#include "ui/CommandGate.h"
#include "ui/appbar/AppBarForm.h"

#include <QPointer>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QThread;
class QToolBar;
class QToolButton;

namespace kv {

class IKVEBIZKERNEL;
class IPlatformData;
class IDirectMsg;
class IUserQuestions;
class TBrightelAutostart;
class TdmDOMAIN;
class TToolWindows;
struct Favorite;

// What the main window works with: the kernel, the platform's directory, the direct message
// service, whoever answers questions, the desktop's autostart entries, the tool windows and the
// browsers' bookmarks (read on a worker thread: the reader must not touch widgets). GUI mode
// passes the program's own; tests their own.
struct TfrmCCServices {
    IKVEBIZKERNEL& kernel;
    IPlatformData& directory;
    IDirectMsg& messages;
    IUserQuestions& questions;
    TBrightelAutostart& autostart;
    TToolWindows& windows;
    std::function<Favorite()> favorites;
};

// The agent's main window: the application bar with the Start button, whose menu lists the
// platform's domains and the applications each grants the user, the online users button,
// Login/Logout and the status of the session. A second GUI instance reports that another one
// runs, ends, and brings the first one to the front.
class TfrmCC : public TAppBarForm {
    Q_OBJECT
public:
    // instanceName is the executable's file name; instanceFolder holds the lock and socket. An
    // empty shell means the desktop's own.
    TfrmCC(TfrmCCServices services, const QString& instanceName, const QString& instanceFolder,
           SingleInstance::Reporter report, std::shared_ptr<IAppBarShell> shell = {},
           QWidget* parent = nullptr);
    ~TfrmCC() override;

    // True when another instance was running when this window was created.
    bool isSecondInstance() const { return m_singleInstance->isSecondInstance(); }

    // Restores the window if minimised and makes it the active window.
    void bringToFront();

    // The first-paint step: opens the help page when asked to, installs the new-version
    // question, and asks the directory for the domains ("Connecting..." meanwhile).
    void StartUp() override;
    // The domains have arrived: offers Start and Login and builds the menu.
    void DirectoryLoaded();
    // Rebuilds the Start menu and shows the state of the session.
    void RefreshUserState(bool loggedIn);
    // Replaces the domain entries of the Start menu with the directory's domains and their
    // user menus. The fixed entries stay.
    void BuildWorkbenchMenu();
    // Carries out a command entry through domain, with the download progress shown meanwhile.
    void LaunchMenuEntry(TdmDOMAIN& domain, const QString& commandUrl, int appId);
    // Asks for the user's name and password until the platform lets the user in or the user
    // cancels.
    void DoLogin();
    // Ends the session; the window then shows a guest's state.
    void DoLogout();
    // The new-version question: Yes opens location and ends the application.
    void AskDownloadNewVersion(const QString& location);

    // Ends the session as a desktop logout needs it (no question, applets ended, a logoff that
    // waits at most a few seconds) and closes the window, which ends the event loop.
    void endWithDesktopSession();

    QMenu* workbenchMenu() const { return m_mnuWorkbench; }
    QLabel* statusLabel() const { return m_lblOnlineStatus; }
    QToolBar* toolBar() const { return m_tbCC; }
    // The gate every command of the window goes through.
    CommandGate& commandGate() { return m_gate; }
    // True once the browsers' bookmarks are in the Favorites menu.
    bool favoritesLoaded() const { return m_favoritesLoaded; }

    // The built-in addresses of the commands.
    QString agentHomePageUrl() const;
    static QString companyWebSiteUrl();
    static QString commentsAddress();

    // Shows the tool bar with captions beside the images on screens wider than 800 pixels,
    // and narrow buttons without captions otherwise.
    void arrangeToolBar(int screenWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addAction(const char* name, const QString& caption, const QString& hint = {},
                       const QKeySequence& shortcut = {});
    void createActions();
    void createBand();
    void createWorkbenchMenu();
    // The band's standard icons as the style has them: from the desktop's icon theme where it
    // has them. The band starts with Qt's own pictures (builtInStandardIcon).
    void useStyleIcons();
    // Reads the bookmarks on a worker thread; they join the menu once read.
    void loadFavorites();
    void addFavorites(QMenu* menu, const Favorite& folder);
    // Connects action to command; a failure goes to the kernel's capture.
    void onTriggered(QAction* action, std::function<void()> command);
    // Runs command through the gate unless another command runs; a failure goes to the
    // kernel's capture.
    void runCommand(const std::function<void()>& command);
    // Runs work through the gate once no command runs.
    void runWhenIdle(std::function<void()> work);
    void applyUserState(bool loggedIn);
    void restartChatIfLoggedIn();
    void bindLogonButton(QAction* action);
    void setStatus(const QString& text);
    void showOnlineUsers();
    void showAbout();
    void editOptions();
    void openCompanyWebSite();

public:
    // The window's commands; their object names stay for tests and accessibility.
    QAction* aExit = nullptr;
    QAction* aAbout = nullptr;
    QAction* aConnect = nullptr;
    QAction* aDisconnect = nullptr;
    QAction* aClientConfiguration = nullptr;
    QAction* aComments = nullptr;
    QAction* aOnlineUsers = nullptr;
    QAction* aShowHelp = nullptr;
    QAction* aAgentHomePage = nullptr;
    QAction* aDummy = nullptr;
    // The tool bar's entry of the Start button: hiding the button itself does not last.
    QAction* btnEBUSINESSAction = nullptr;

private:
    TfrmCCServices m_services;
    CommandGate m_gate;
    SingleInstance* m_singleInstance;
    QToolBar* m_tbCC = nullptr;
    QToolButton* m_btnEBUSINESS = nullptr;
    QAction* m_logonAction = nullptr; // the action the Login/Logout button stands for
    QLabel* m_lblOnlineStatus = nullptr;
    QMenu* m_mnuWorkbench = nullptr;
    QMenu* m_miFAVORITES = nullptr;
    QPointer<TdmDOMAIN> m_currentDomain;
    QThread* m_favoritesReader = nullptr;
    bool m_favoritesLoaded = false;
    bool m_styleIcons = false;
    bool m_ending = false;
    int m_arrangedForWidth = -1;
};

} // namespace kv

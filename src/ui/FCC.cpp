/*
 * Builds and runs the agent's bar: a tool bar with a Start menu and a logon button, a status label
 * and the logo. The constructor makes the actions first, then the menu, then the band, since each
 * step uses what the earlier ones made. Actions bound with onTriggered pass through runCommand and
 * the command gate, so that one command runs at a time and its failure is queued at the kernel;
 * commands from other programs take runWhenIdle instead. Once shown, the bar reads the browsers'
 * bookmarks in a worker thread, takes the style's icons and fits its buttons to the screen's
 * width.
 */
#include "FCC.h"

#include "common/ApplicationTitle.h"
#include "common/BuildConfig.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"
#include "os/BrowserFavorites.h"
#include "os/brightelAutostart.h"
#include "ui/AccessibleNames.h"
#include "ui/AgentLogo.h"
#include "ui/FKVCustomForm.h"
#include "ui/StandardIcons.h"
#include "ui/ToolWindows.h"
#include "ui/WorkbenchMenu.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

namespace kv {

namespace {

// The band's colour: a muted grey green.
const QColor kBandColour(0x81, 0x9A, 0x82);
constexpr int kBandHeight = 26;
constexpr int kButtonWidth = 91;
constexpr int kNarrowButtonWidth = 40;
// A screen of exactly this width still counts as narrow; 801 is the first wide one.
constexpr int kNarrowScreenWidth = 800;

} // namespace

TfrmCC::TfrmCC(TfrmCCServices services, const QString& instanceName, const QString& instanceFolder,
               SingleInstance::Reporter report, std::shared_ptr<IAppBarShell> shell,
               QWidget* parent)
    : TAppBarForm(std::move(shell), parent), m_services(services) {
    setObjectName(QStringLiteral("frmCC"));
    setWindowTitle(applicationTitle());
    setAccessibleName(applicationTitle());
    QFont verdana(QStringLiteral("Verdana"));
    verdana.setPointSize(8);
    setFont(verdana);
    // The band's colour fills the whole bar, also where it is taller than the band.
    setAutoFillBackground(true);
    QPalette barPalette = palette();
    barPalette.setColor(QPalette::Window, kBandColour);
    setPalette(barPalette);

    m_singleInstance = new SingleInstance(this, instanceName, instanceFolder, std::move(report));
    connect(m_singleInstance, &SingleInstance::activationRequested, this, &TfrmCC::bringToFront);
    // "syscommand <window> <code>" from another program of the user: the tool windows' system
    // viewer and Profile Manager.
    // A command from outside waits for the user's command to end, as the user's next one would.
    connect(
        m_singleInstance, &SingleInstance::commandReceived, this, [this](const QString& command) {
            runWhenIdle([command] { TfrmKVCustomBaseForm::dispatchSystemCommandText(command); });
        });
    // Started after both signals are connected, so that nothing it reports goes unheard. A command
    // that arrives this early is queued by the gate and runs from the event loop, not from within
    // this constructor.
    m_singleInstance->start();

    createActions();
    createWorkbenchMenu();
    createBand();
    // Registered again at every start: with AutoStart on the agent starts at every logon.
    m_services.autostart.setStartNextLogon(m_services.kernel.getSettings().AutoStart);
    // This call and the next write to the tool bar and the label that createBand made, so they
    // must come after it.
    bindLogonButton(aConnect);
    setStatus(QString());
}

TfrmCC::~TfrmCC() {
    // The thread object is a child of the bar, and Qt aborts the program when a QThread is
    // destroyed while still running.
    if (m_favoritesReader != nullptr) {
        // The reader works under a step budget: the wait is short.
        m_favoritesReader->wait();
    }
    // Child objects are deleted only after this body, so m_singleInstance is still there to use.
    if (m_singleInstance->isSecondInstance()) {
        m_singleInstance->activateFirstInstance();
    }
}

// Reads the bookmarks in a thread of its own and fills the Favorites menu when it has finished.
// Both lambdas share one Favorite: the worker writes it before finished is emitted, and the menu
// code reads it afterwards in the bar's thread, so no lock is needed. If the reader throws, the
// tree stays empty and the menu gets no entries. Without a reader, or once a thread exists, the
// call does nothing.
void TfrmCC::loadFavorites() {
    if (!m_services.favorites || m_favoritesReader) {
        return;
    }
    // Browsers' stores are outside input and may be slow or hostile: never before the bar.
    auto read = std::make_shared<Favorite>();
    // The worker captures its own copy of the reader and touches no member of the bar.
    m_favoritesReader = QThread::create([read, reader = m_services.favorites] {
        try {
            *read = reader();
        } catch (const std::exception& e) {
            qWarning("The browsers' bookmarks could not be read: %s", e.what());
        }
    });
    m_favoritesReader->setParent(this);
    // With the bar as context the slot runs in the bar's thread, where menus may be changed, and
    // no longer once the bar is gone.
    connect(m_favoritesReader, &QThread::finished, this, [this, read] {
        addFavorites(m_miFAVORITES, *read);
        m_favoritesLoaded = true;
    });
    m_favoritesReader->start(QThread::LowPriority);
}

void TfrmCC::bringToFront() {
    if (isMinimized()) {
        // Clears the minimized flag alone, so that other window states, such as maximized,
        // survive.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

// Makes an action owned by the bar. Its object name lets it be found among the bar's children even
// where the caller keeps no pointer. An empty hint makes the caption the tool tip, while the
// status tip stays empty.
QAction* TfrmCC::addAction(const char* name, const QString& caption, const QString& hint,
                           const QKeySequence& shortcut) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(hint.isEmpty() ? caption : hint);
    action->setStatusTip(hint);
    if (!shortcut.isEmpty()) {
        // The bar's keys are the bar's: Ctrl+C copies in the other windows' lists and grids.
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // Qt serves a shortcut only for an action that belongs to a widget; added to the bar itself,
    // the key works without a menu or button showing the action. The qualified name reaches Qt's
    // method instead of this overload.
    QWidget::addAction(action);
    return action;
}

void TfrmCC::createActions() {
    const auto hidden = [](QAction* action) {
        action->setVisible(false);
    };
    // The base class supplies this action and the two below for staying on top and hiding; they
    // only get names here, and Exit also its key and handler.
    aExit = exitAction(); // also on the bar's own menu
    aExit->setObjectName(QStringLiteral("aExit"));
    aExit->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
    aExit->setShortcutContext(Qt::WindowShortcut);
    QWidget::addAction(aExit);
    aExit->setVisible(false); // until the bar is up
    // Connected directly, not through onTriggered, so that close does not itself run as a gated
    // command. While a command runs, Exit does nothing.
    connect(aExit, &QAction::triggered, this, [this] {
        if (!m_gate.isBusy()) {
            close();
        }
    });
    stayOnTopAction()->setObjectName(QStringLiteral("aAppStayOnTop"));
    autoHideAction()->setObjectName(QStringLiteral("aAutoHide"));
    aAbout = addAction("aAbout", QStringLiteral("About..."));
    onTriggered(aAbout, [this] { showAbout(); });
    aConnect = addAction("aConnect", QStringLiteral("Login"),
                         QStringLiteral("Log in on the E-Business Platform"),
                         QKeySequence(Qt::CTRL | Qt::Key_C));
    onTriggered(aConnect, [this] { DoLogin(); });
    hidden(addAction("aUserProfile", QStringLiteral("User Profile"),
                     QStringLiteral("Change or view your user profile")));
    addAction("aHome", QStringLiteral("Korvan Website"), QStringLiteral("Korvan Website"));
    aClientConfiguration = addAction("aClientConfiguration", QStringLiteral("Options..."));
    onTriggered(aClientConfiguration, [this] { editOptions(); });
    hidden(
        addAction("aAgenda", QStringLiteral("Workbench"), QStringLiteral("View your workbench")));
    hidden(addAction("aCommunity", QStringLiteral("Site Index"), {},
                     QKeySequence(Qt::CTRL | Qt::Key_Y)));
    addAction("aMarket", QStringLiteral("Market"));
    hidden(addAction("aAddressbook", QStringLiteral("Contacts"),
                     QStringLiteral("View your personal contact manager")));
    hidden(addAction("aIQChat", QStringLiteral("Conference")));
    addAction("aCatalog", QStringLiteral("Catalog"));
    addAction("aMessageCenter", QStringLiteral("Mail Center"), QStringLiteral("Read your Email"));
    aOnlineUsers = addAction("aOnlineUsers", QStringLiteral("User Index"), {},
                             QKeySequence(Qt::CTRL | Qt::Key_W));
    aOnlineUsers->setVisible(false);
    onTriggered(aOnlineUsers, [this] { showOnlineUsers(); });
    hidden(addAction("aShowFavorites", QStringLiteral("Favorites"),
                     QStringLiteral("View your personal favorites")));
    addAction("aLocationsManager", QStringLiteral("Locations"));
    aShowHelp = addAction("aShowHelp", QStringLiteral("Korvan On The Web..."),
                          QStringLiteral("Visit KORVAN's Website"));
    onTriggered(aShowHelp, [this] { openCompanyWebSite(); });
    aDisconnect = addAction("aDisconnect", QStringLiteral("Logout"));
    onTriggered(aDisconnect, [this] { DoLogout(); });
    aComments = addAction("aComments", QStringLiteral("Comments"),
                          QStringLiteral("Send Comments to the development team"));
    onTriggered(aComments, [this] {
        m_services.kernel.shellOpen(QStringLiteral("mailto:") + commentsAddress(), QString());
    });
    // Swallows Alt+F4, so that the key does not close the bar.
    aDummy = addAction("aDummy", QStringLiteral("aDummy"), {}, QKeySequence(Qt::ALT | Qt::Key_F4));
    aAgentHomePage = addAction("aAgentHomePage", QStringLiteral("E-Business Agent Home Page"), {},
                               QKeySequence(Qt::Key_F1));
    onTriggered(aAgentHomePage,
                [this] { m_services.kernel.shellOpen(agentHomePageUrl(), QString()); });
}

// The lambda keeps its own copy of the command for as long as the connection lives, so callers may
// pass temporaries.
void TfrmCC::onTriggered(QAction* action, std::function<void()> command) {
    connect(action, &QAction::triggered, this,
            [this, command = std::move(command)] { runCommand(command); });
}

void TfrmCC::runCommand(const std::function<void()>& command) {
    // A failure is shown once the command has returned: an exception must not pass through
    // the toolkit's event delivery.
    try {
        // The result is ignored on purpose of the gate's rule: a command triggered while another
        // runs is dropped, not kept for later.
        m_gate.run(command);
    } catch (const std::exception& e) {
        m_services.kernel.queueException(e);
    }
}

// The work is started from the event loop even when the gate is idle, so this returns before it
// has run. That is why the try block sits inside the queued function: one around whenIdle would
// catch nothing the work throws.
void TfrmCC::runWhenIdle(std::function<void()> work) {
    m_gate.whenIdle([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            m_services.kernel.queueException(e);
        }
    });
}

// Fills the Start menu's fixed part, so the actions it lists must exist already. The Favorites
// submenu stays empty until loadFavorites has its result.
void TfrmCC::createWorkbenchMenu() {
    m_mnuWorkbench = new QMenu(QStringLiteral("Start"), this);
    m_mnuWorkbench->setObjectName(QStringLiteral("mnuWorkbench"));
    m_mnuWorkbench->setAccessibleName(QStringLiteral("Start"));
    m_mnuWorkbench->setToolTipsVisible(true);
    const auto fixedMenu = [this](const char* name, const QString& caption) {
        auto* menu = new QMenu(caption, m_mnuWorkbench);
        menu->setObjectName(QString::fromLatin1(name));
        // Screen readers get the caption without the mnemonic mark: "&Tools" becomes "Tools". The
        // copy is needed because remove changes the string in place.
        menu->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        m_mnuWorkbench->addMenu(menu);
        WorkbenchMenu::markFixed(menu->menuAction());
        return menu;
    };
    const auto fixedSeparator = [this] {
        WorkbenchMenu::markFixed(m_mnuWorkbench->addSeparator());
    };

    QMenu* tools = fixedMenu("Tools1", QStringLiteral("&Tools"));
    tools->addAction(aClientConfiguration);
    tools->addAction(aComments);
    QMenu* help = fixedMenu("Help1", QStringLiteral("&Help"));
    help->addAction(aAgentHomePage);
    help->addAction(aShowHelp);
    help->addSeparator();
    help->addAction(aAbout);
    fixedSeparator();
    m_miFAVORITES = fixedMenu("miFAVORITES", QStringLiteral("Favorites"));
    fixedSeparator();
}

// Adds a folder's children to the menu and calls itself for each subfolder, so the menus nest as
// the folders do. The folder passed in gives no entry of its own: a root holding a link and a
// folder with two links yields one link and one submenu of two.
void TfrmCC::addFavorites(QMenu* menu, const Favorite& folder) {
    for (const Favorite& entry : folder.children) {
        if (entry.isFolder()) {
            auto* sub = new QMenu(entry.title, menu);
            sub->setAccessibleName(entry.title);
            menu->addMenu(sub);
            addFavorites(sub, entry);
            continue;
        }
        QAction* link = menu->addAction(entry.title);
        link->setToolTip(entry.url);
        // The action needs its own copy of the address, since entry is only a reference into a
        // tree the menu does not own.
        const QString url = entry.url;
        onTriggered(link, [this, url] { m_services.kernel.shellOpen(url, QString()); });
    }
}

// Lays the band out from left to right: a spacer, the tool bar, a stretching filler, the status
// label and the logo. The fixed parts take 3 + 106 + 38 = 147 pixels, so in a band 1000 wide the
// tool bar and the filler share 853.
void TfrmCC::createBand() {
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("Panel2"));
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, kBandColour);
    band->setPalette(palette);
    band->setFixedHeight(kBandHeight);
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* spacer = new QWidget(band);
    spacer->setObjectName(QStringLiteral("Panel4"));
    spacer->setFixedWidth(3);
    layout->addWidget(spacer);

    m_tbCC = new QToolBar(band);
    m_tbCC->setObjectName(QStringLiteral("tbCC"));
    m_tbCC->setAccessibleName(QStringLiteral("E-Business Agent"));
    m_tbCC->setMovable(false);
    m_tbCC->setFloatable(false);
    m_tbCC->setIconSize(QSize(16, 16));
    // As wide as its buttons: never narrower, so that none goes behind an extension arrow.
    m_tbCC->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(m_tbCC);

    m_btnEBUSINESS = new QToolButton(m_tbCC);
    m_btnEBUSINESS->setObjectName(QStringLiteral("btnEBUSINESS"));
    m_btnEBUSINESS->setText(QStringLiteral("Start"));
    m_btnEBUSINESS->setAccessibleName(QStringLiteral("Start"));
    m_btnEBUSINESS->setToolTip(QStringLiteral("Start"));
    // A built-in picture for the start; useStyleIcons replaces it and the three below after the
    // bar is first shown.
    m_btnEBUSINESS->setIcon(builtInStandardIcon(QStyle::SP_ComputerIcon));
    m_btnEBUSINESS->setCursor(Qt::PointingHandCursor);
    m_btnEBUSINESS->setMenu(m_mnuWorkbench);
    m_btnEBUSINESS->setPopupMode(QToolButton::InstantPopup);
    // A widget placed in a tool bar is shown and hidden through the action returned here, not
    // through the widget itself, so the action is kept.
    btnEBUSINESSAction = m_tbCC->addWidget(m_btnEBUSINESS);
    btnEBUSINESSAction->setObjectName(QStringLiteral("btnEBUSINESSAction"));
    m_tbCC->addSeparator();

    aOnlineUsers->setIcon(builtInStandardIcon(QStyle::SP_DirHomeIcon));
    m_tbCC->addAction(aOnlineUsers);
    auto* onlineButton = qobject_cast<QToolButton*>(m_tbCC->widgetForAction(aOnlineUsers));
    onlineButton->setObjectName(QStringLiteral("btnOnlineUSers"));
    onlineButton->setText(QStringLiteral("Online users"));
    onlineButton->setAccessibleName(QStringLiteral("Online users"));

    // Both logon actions get their icons here, although only one of them is on the tool bar at a
    // time; bindLogonButton can then swap them freely.
    aConnect->setIcon(builtInStandardIcon(QStyle::SP_DialogApplyButton));
    aDisconnect->setIcon(builtInStandardIcon(QStyle::SP_DialogCancelButton));
    nameToolBarExtension(m_tbCC);

    auto* scroller = new QWidget(band);
    scroller->setObjectName(QStringLiteral("pnlScroller"));
    // The only part with a stretch factor: it takes the spare width and so pushes the status and
    // the logo to the right edge.
    layout->addWidget(scroller, 1);

    m_lblOnlineStatus = new QLabel(band);
    m_lblOnlineStatus->setObjectName(QStringLiteral("lblOnlineStatus"));
    m_lblOnlineStatus->setFixedWidth(106);
    m_lblOnlineStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = m_lblOnlineStatus->font();
    bold.setBold(true);
    m_lblOnlineStatus->setFont(bold);
    layout->addWidget(m_lblOnlineStatus);

    auto* logoPanel = new QWidget(band);
    logoPanel->setFixedWidth(38);
    auto* logoLayout = new QHBoxLayout(logoPanel);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    auto* logo = new QLabel(logoPanel);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setAccessibleName(QStringLiteral("KORVAN"));
    logo->setPixmap(agentLogo(QSize(24, 20)));
    logoLayout->addWidget(logo, 0, Qt::AlignCenter);
    layout->addWidget(logoPanel);

    setCentralWidget(band);
}

// Puts an action behind the logon button. The tool bar makes a new button for each action added,
// so object name, accessible name, style and width have to be set again after a swap.
void TfrmCC::bindLogonButton(QAction* bound) {
    // The button is the tool bar's own for the bound action, in the place of the one before.
    QAction* current = m_logonAction;
    if (current == bound) {
        return;
    }
    if (current) {
        // Inserted before the old action is removed, which marks the place. The first call has no
        // old action and appends.
        m_tbCC->insertAction(current, bound);
        m_tbCC->removeAction(current);
    } else {
        m_tbCC->addAction(bound);
    }
    m_logonAction = bound;
    if (QWidget* button = m_tbCC->widgetForAction(bound)) {
        button->setObjectName(QStringLiteral("btnLogon"));
        button->setAccessibleName(bound->text());
    }
    const int width = m_arrangedForWidth;
    // No screen has the width -1, so arrangeToolBar cannot return early: after an arrangement for
    // 1920, the new button is sized for 1920 again. If no width is known yet, the first paint
    // arranges it.
    m_arrangedForWidth = -1;
    if (width > 0) {
        arrangeToolBar(width);
    }
}

void TfrmCC::setStatus(const QString& text) {
    m_lblOnlineStatus->setText(text);
    m_lblOnlineStatus->setAccessibleName(text);
}

// Sizes the buttons for a screen width: at 1920 they are 91 pixels wide with text beside the icon,
// at 800 they are 40 wide with the icon alone. The early return matters because paintEvent calls
// this each time, and changing widgets there without need would cause further layout and painting.
void TfrmCC::arrangeToolBar(int screenWidth) {
    if (screenWidth == m_arrangedForWidth) {
        return;
    }
    m_arrangedForWidth = screenWidth;
    const bool wide = screenWidth > kNarrowScreenWidth;
    const Qt::ToolButtonStyle style = wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    m_tbCC->setToolButtonStyle(style);
    for (QAction* item : m_tbCC->actions()) { // not the tool bar's own extension button
        // A separator's widget is no QToolButton, so the cast gives null and it keeps its size.
        if (auto* button = qobject_cast<QToolButton*>(m_tbCC->widgetForAction(item))) {
            button->setToolButtonStyle(style);
            button->setFixedWidth(wide ? kButtonWidth : kNarrowButtonWidth);
        }
    }
    m_tbCC->updateGeometry();
}

void TfrmCC::paintEvent(QPaintEvent* event) {
    TAppBarForm::paintEvent(event);
    if (const QScreen* s = screen()) {
        // Checked at each paint, so that a move to another screen or a new resolution is noticed
        // without a signal for it.
        arrangeToolBar(s->geometry().width());
    }
}

void TfrmCC::showEvent(QShowEvent* event) {
    TAppBarForm::showEvent(event);
    Redock();
    // The reader is still null until the queued call has run, so showing twice in a row may queue
    // two calls; loadFavorites itself lets only the first start a thread.
    if (!m_favoritesReader) {
        // Nothing that can wait comes before the bar is first on the screen.
        QMetaObject::invokeMethod(this, &TfrmCC::loadFavorites, Qt::QueuedConnection);
    }
    if (!m_styleIcons) {
        // Set before the call is queued, so that later shows do not queue it again.
        m_styleIcons = true;
        QMetaObject::invokeMethod(this, &TfrmCC::useStyleIcons, Qt::QueuedConnection);
    }
}

void TfrmCC::useStyleIcons() {
    // The desktop's icon theme may have pictures of its own; where it has none these are the
    // ones the bar started with.
    m_btnEBUSINESS->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    aOnlineUsers->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    aConnect->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    aDisconnect->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
}

// Activation changes arrive both when the window gains and when it loses the focus; the
// isActiveWindow test keeps only the gain.
void TfrmCC::changeEvent(QEvent* event) {
    TAppBarForm::changeEvent(event);
    // Another bar may have taken part of the edge meanwhile. A floating bar stays where the
    // window manager was last told to put it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() &&
        GetEdge() != TAppBarEdge::abeFloat) {
        Redock();
    }
}

// Built anew at each call from the settings as they are then, so no expanded address is kept that
// could go stale.
QString TfrmCC::agentHomePageUrl() const {
    return m_services.kernel.getSettings().expandURL(
        QStringLiteral("($DOMAIN)/korvan/kvagent_frame.html"), false);
}

// This address and the one below are string literals fixed when the program is built, so they do
// not follow the settings.
QString TfrmCC::companyWebSiteUrl() {
    return QStringLiteral(KVEBIZ_COMPANY_WEB_SITE);
}

QString TfrmCC::commentsAddress() {
    return QStringLiteral(KVEBIZ_COMMENTS_ADDRESS);
}

} // namespace kv

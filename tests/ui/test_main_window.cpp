// The main window of an agent on the offscreen platform against a real platform: start-up,
// the Start menu of two domains, login through the dialog, logout, the tool bar and the keys.
#include "messaging/AgentOnPlatform.h"
#include "messaging/DDirectMsg.h"
#include "messaging/DPlatform.h"
#include "os/BrowserFavorites.h"
#include "os/brightelAutostart.h"
#include "server/DirectoryStore.h"
#include "support/QtPrinters.h"
#include "ui/FCC.h"
#include "ui/ToolWindows.h"
#include "ui/WorkbenchMenu.h"
#include "ui/chat/FDirectMsg.h"
#include "ui/chat/FOnlineUsers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSpontaneKeyEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kv::test {
namespace {

using platform::MenuText;

// Given to ida in SetUp and used again wherever a test logs her in.
const QString kPassword = QStringLiteral("bar-Window-9");
// The Start menu's fixed entries, as menuOutline shows them.
const QString kFixedEntries =
    QStringLiteral("&Tools[Options...,Comments],&Help[E-Business Agent Home Page,Korvan On The "
                   "Web...,-,About...],-,Favorites[...],-");

// The captions of a menu's entries, sub-menus as "caption[entries]", separators as "-".
QString menuOutline(const QMenu* menu) {
    QStringList parts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            parts << QStringLiteral("-");
        } else if (action->menu() && action->menu()->objectName() == QLatin1String("miFAVORITES")) {
            // Tested before the general sub-menu case, so the outline is the same whatever the
            // bookmarks are and whether or not they have been read yet.
            parts << action->text() + QStringLiteral("[...]"); // the browsers' bookmarks
        } else if (action->menu()) {
            // Recursion gives the nesting: a Reports folder holding an Archive folder and Stock
            // comes out as "Reports[Archive[Year 2025],Stock]", and an empty sub-menu as "Loop[]".
            parts << action->text() + u'[' + menuOutline(action->menu()) + u']';
        } else {
            parts << action->text();
        }
    }
    return parts.join(u',');
}

// Searches depth first for an exact caption and returns the first match, or null. An entry that
// opens a sub-menu is compared before its children, so a domain's branch is found by the domain's
// name. Both domains hold the same captions, so a search from the top yields the first domain's
// entry; start from a branch to reach a particular one.
QAction* findEntry(const QMenu* menu, const QString& caption) {
    for (QAction* action : menu->actions()) {
        if (action->text() == caption) {
            return action;
        }
        if (action->menu()) {
            if (QAction* found = findEntry(action->menu(), caption)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Sets up a platform with the user ida, two domains and a small menu, then the main window with
// the modules it works on. SetUp leaves the window unstarted and nobody logged in: a test picks
// startUp or showAndStartUp, and may log in before that or through the dialog afterwards.
class MainWindowOnPlatform : public AgentOnPlatform {
protected:
    void SetUp() override {
        addUser(QStringLiteral("ida"), kPassword,
                {QStringLiteral("--first-name"), QStringLiteral("Ida"),
                 QStringLiteral("--last-name"), QStringLiteral("Berg")});
        platform::PlatformStore s = store();
        // The user was added just above, so the lookup is dereferenced without a check. The id is
        // needed for the grants below.
        const int ida = s.findUser(QStringLiteral("ida"))->id;
        platform::DirectoryStore directory(s);
        for (const char* name : {"North", "South"}) {
            platform::DomainRecord domain;
            domain.name = QString::fromLatin1(name);
            domain.endpoint = QStringLiteral("http://%1.test").arg(domain.name.toLower());
            domain.packageLocation = QStringLiteral("kvx-") + domain.name.toLower();
            directory.addDomain(domain);
        }
        // Stores an entry with its English caption and help text, grants it to ida and returns its
        // id, which serves as the parent of entries below it. Entries are private unless said
        // otherwise, so a guest sees only Shop.
        const auto add = [&](std::optional<int> parent, const char* url, const char* caption,
                             bool isPublic = false) {
            platform::MenuEntryRecord entry;
            entry.parentId = parent;
            entry.commandUrl = QString::fromLatin1(url);
            entry.appName = QString::fromLatin1(caption);
            entry.isPublic = isPublic;
            // The help text ends up as the entry's tool tip, for example "help on Stock".
            const int id = directory.addMenuEntry(
                entry, {MenuText{QStringLiteral("EN"), QString::fromLatin1(caption),
                                 QStringLiteral("help on ") + QString::fromLatin1(caption)}});
            directory.grantMenuEntry(ida, id);
            return id;
        };
        // Kept in a member because startWaitingApplet launches its applet under this entry.
        shop = add(std::nullopt, "https://shop.test/", "Shop", true);
        const int reports = add(std::nullopt, "#", "Reports");
        add(reports, "($DOMAIN)/docs/stock.pdf", "Stock");
        const int archive = add(reports, "#", "Archive");
        add(archive, "($DOMAIN)/docs/2025.pdf", "Year 2025");
        const int price = add(std::nullopt, "($DOMAIN)/docs/prices.pdf", "Prices");
        add(price, "($DOMAIN)/docs/orphan.pdf", "Orphan"); // its parent is no folder
        // Users, domains and menu are all in the store by now. A failure here skips the test's
        // body, but TearDown still runs.
        ASSERT_TRUE(serve());

        // The modules come first because services() hands the window these objects themselves,
        // dereferencing each pointer. They must exist before the window is made and stay until it
        // is gone.
        directoryModule = std::make_unique<TPlatformData>(kernel());
        messages = std::make_unique<TdmDIRECTMSG>(kernel());
        // The autostart folders lie below the test's own environment, so the entries it writes can
        // be looked up there by path.
        autostart = std::make_unique<TBrightelAutostart>(
            agentEnv.path(QStringLiteral("bin/kvebizcc")), QStringLiteral("L.M.T.R.S."),
            AutostartFolders{agentEnv.path(QStringLiteral("autostart/")),
                             agentEnv.path(QStringLiteral("global-autostart/"))});
        autostart->loadMainWindowSettings();
        windows = std::make_unique<TToolWindows>(*messages);
        window = std::make_unique<TfrmCC>(services(), QStringLiteral("kvebizcc"),
                                          instanceFolder.path(), [](const Exception&) {});
        window->setSettingsLocation(
            {RegistryStore(instanceFolder.filePath(QStringLiteral("registry.conf")))});
    }
    void TearDown() override {
        // The reverse of the order in SetUp, with the window before the modules it uses and all of
        // them before the base class ends its part. Resetting an empty pointer does nothing, so
        // this also holds when SetUp stopped halfway.
        window.reset();
        windows.reset();
        autostart.reset();
        messages.reset();
        directoryModule.reset();
        AgentOnPlatform::TearDown();
    }

    TfrmCCServices services() {
        // Read when a window is built. SetUp has already built one with the test data, so a test
        // that sets its own bookmarks must build the window anew.
        if (bookmarks) {
            return TfrmCCServices{kernel(),   *directoryModule, *messages, questions,
                                  *autostart, *windows,         bookmarks};
        }
        return TfrmCCServices{
            kernel(), *directoryModule, *messages, questions, *autostart, *windows, [] {
                QFile file(QStringLiteral(KVEBIZ_TEST_DATA) +
                           QStringLiteral("/favorites/Bookmarks"));
                // A file that cannot be opened gives an empty tree, which shows up later as a
                // missing entry and not as a failure here.
                return file.open(QIODevice::ReadOnly) ? readChromiumBookmarks(file.readAll())
                                                      : Favorite{};
            }};
    }

    // Shows the bar, whose first paint runs the start-up, and waits for the domains.
    void showAndStartUp() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitUntil([&] {
            // Empty means the start-up has not begun, because it waits for the first paint.
            // "Connecting..." means it is under way, and any other text that it has ended.
            const QString status = window->statusLabel()->text();
            return !status.isEmpty() && status != QStringLiteral("Connecting...");
        })) << questions.shown.join(u'\n').toStdString();
    }

    // Logs ida in, with a domain "Packages" whose entry "Big" downloads a package from the
    // platform that is large enough to take many turns of the progress window, and shows the
    // bar; the entry, or null.
    QAction* offerPackage(QPointer<TdmDOMAIN>& module) {
        {
            platform::PlatformStore s = store();
            platform::DirectoryStore directory(s);
            platform::DomainRecord domain;
            domain.name = QStringLiteral("Packages");
            // This domain points at the test's platform itself, unlike North and South, so the
            // download is really served and appears in the platform's log. With the location
            // "kvx", the address "($OBJ)/Big.kvx" is requested as "/kvx/Big.kvx".
            domain.endpoint = platform.url();
            domain.packageLocation = QStringLiteral("kvx");
            directory.addDomain(domain);
            platform::MenuEntryRecord entry;
            entry.commandUrl = QStringLiteral("($OBJ)/Big.kvx");
            entry.appName = QStringLiteral("Big");
            const int id = directory.addMenuEntry(
                entry, {MenuText{QStringLiteral("EN"), QStringLiteral("Big"), std::nullopt}});
            directory.grantMenuEntry(s.findUser(QStringLiteral("ida"))->id, id);
        }
        QDir().mkpath(dataFolder() + QStringLiteral("/packages/kvx"));
        QFile package(dataFolder() + QStringLiteral("/packages/kvx/Big.kvx"));
        // Null is the only way to report this from a function that returns a pointer; the callers
        // assert on it.
        if (!package.open(QIODevice::WriteOnly)) {
            return nullptr;
        }
        // Written 64 times, which makes a file of 64 MiB.
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 64; ++i) {
            package.write(block);
        }
        package.close();
        // Comes after the domain and its entry are stored, and before the start-up, so that the
        // menu built there is ida's and already contains "Big".
        logIn(QStringLiteral("ida"), kPassword);
        showAndStartUp();
        return startEntry(QStringLiteral("Packages"), QStringLiteral("Big"), module);
    }

    // Starts an applet that runs until it is ended, as ida's Shop entry.
    void startWaitingApplet() {
        const QString applet = agentEnv.path(QStringLiteral("waiting-applet"));
        // exec replaces the shell with sleep, so the launched process is the one that waits and
        // ending it leaves no child behind. The 30 seconds bound its life if nobody ends it.
        agentEnv.writeFile(QStringLiteral("waiting-applet"), "#!/bin/sh\nexec sleep 30\n");
        // The file has to be executable by its owner before it can be launched as a program.
        QFile::setPermissions(applet, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        kernel().launchApplet(applet, kernel().getSettings().getServiceURL(), shop);
    }

    // Picks entry as a click does and runs act once, as soon as the download's progress window
    // is up; true once act has run and the entry's command is over.
    bool whileDownloading(QAction* entry, const std::function<void()>& act) {
        bool acted = false;
        QTimer user;
        // Fires inside the event loop that runs during the download, which is how act gets its
        // turn while the command is still going on.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!acted && windows->downloadProgress().window() != nullptr) {
                // Set before act is called: act may run the event loop itself, and the next tick
                // must not start it again.
                acted = true;
                act();
            }
        });
        user.start(1);
        // Queued, so the command starts from the event loop of the wait below and a failure goes
        // to the kernel's capture instead of through this function.
        QMetaObject::invokeMethod(entry, &QAction::trigger, Qt::QueuedConnection);
        // The gate is also free before the queued trigger has run, so acted must be part of the
        // condition.
        return waitUntil([&] { return acted && !window->commandGate().isBusy(); }, 20000);
    }

    // The entry captioned caption in domain's branch of the Start menu, and the branch's
    // module; null when there is none.
    QAction* startEntry(const QString& domain, const QString& caption,
                        QPointer<TdmDOMAIN>& module) const {
        // The domain is looked up first and the caption only inside its branch, since other
        // branches may hold the same caption.
        QAction* branch = findEntry(window->workbenchMenu(), domain);
        if (branch == nullptr) {
            return nullptr;
        }
        // A QPointer turns null when its object is destroyed, which lets a test see whether a
        // logout freed the module. It is set even if the caption is then not found, and left as it
        // was if the domain is not.
        module = WorkbenchMenu::domainOf(branch->menu());
        return findEntry(branch->menu(), caption);
    }
    // The tool bar's Login/Logout button.
    QToolButton* logonButton() const {
        // Looked up by name on each call; a miss is recorded as a failure and null is returned.
        auto* button = window->findChild<QToolButton*>(QStringLiteral("btnLogon"));
        EXPECT_NE(button, nullptr);
        return button;
    }

    // Runs the start-up and waits for the domains.
    void startUp() {
        // Calls the start-up directly, without showing the bar. The status reads "Connecting..."
        // as soon as StartUp returns, so unlike in showAndStartUp an empty text needs no check.
        window->StartUp();
        ASSERT_TRUE(waitUntil([&] {
            return window->statusLabel()->text() != QStringLiteral("Connecting...");
        })) << questions.shown.join(u'\n').toStdString();
    }

    // Answers the next login dialog, once it is up, by typing user and password, each ended
    // with Enter.
    static void answerLoginWith(const QString& user, const QString& password) {
        // Must be called before the dialog is opened, since opening it blocks the caller. The
        // strings are captured by value because the timer fires after this function has returned.
        QTimer::singleShot(50, [user, password] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) {
                // No dialog yet: arm another timer and look again 50 ms later.
                answerLoginWith(user, password);
                return;
            }
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            auto* userBox = dialog->findChild<QLineEdit*>(QStringLiteral("edUserName"));
            ASSERT_NE(userBox, nullptr);
            userBox->setFocus();
            // Removes any name already in the box, so that only the typed one counts.
            userBox->clear();
            QTest::keyClicks(userBox, user);
            QTest::keyClick(userBox, Qt::Key_Return);
            // Enter in the user box moves the focus on, and the next box is taken from the focus,
            // not by name. If the focus had stayed, the password would be typed into the user
            // name, which the assertion on userBox rules out.
            QWidget* next = QApplication::focusWidget();
            ASSERT_NE(next, nullptr);
            ASSERT_NE(next, userBox);
            QTest::keyClicks(next, password);
            QTest::keyClick(next, Qt::Key_Return);
        });
    }

    // Holds what the windows use to detect each other, so a second window built with the same name
    // and this folder counts as a second instance. The settings file lies here too.
    QTemporaryDir instanceFolder;
    // An entry of ida's menu: the platform records applet activity for those only.
    int shop = 0;
    std::unique_ptr<TPlatformData> directoryModule;
    std::unique_ptr<TdmDIRECTMSG> messages;
    std::unique_ptr<TBrightelAutostart> autostart;
    std::function<Favorite()> bookmarks; // the bookmarks of the test data when empty
    std::unique_ptr<TToolWindows> windows;
    std::unique_ptr<TfrmCC> window;
};

TEST_F(MainWindowOnPlatform, StartUpConnectsThenOffersTheGuestMenuOfEveryDomain) {
    // Returns before the connection is made, so the intermediate state can be checked directly on
    // the next lines.
    window->StartUp();
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(window->aConnect->isVisible());
    EXPECT_TRUE(window->aExit->isVisible());
    ASSERT_TRUE(
        waitUntil([&] { return window->statusLabel()->text() == QStringLiteral("Guest User"); }));
    EXPECT_TRUE(window->aConnect->isVisible());
    EXPECT_FALSE(window->aOnlineUsers->isVisible());
    // The help page opens at start-up by default; nobody logged in sees the public entries.
    EXPECT_TRUE(shell.contains(QStringLiteral("open ") + platform.url() +
                               QStringLiteral("/korvan/kvagent_frame.html ")))
        << shell.join(u'\n').toStdString();
    // Shop is the only entry stored as public. Entries are not stored for one domain, so it
    // appears under both.
    EXPECT_EQ(menuOutline(window->workbenchMenu()),
              kFixedEntries + QStringLiteral(",North[Shop],South[Shop]"));
    // A guest session has the user id 0 and still has a language, which the menu texts depend on.
    EXPECT_EQ(kernel().getSessionInfo().UserID, 0);
    EXPECT_EQ(kernel().getSessionInfo().Language, QStringLiteral("EN"));
}

TEST_F(MainWindowOnPlatform, LoginThroughTheDialogBuildsTheUsersFoldersAndLogoutReturns) {
    startUp();
    // Armed first, because trigger() does not return until the dialog has closed. For the same
    // reason the login can be checked right after it without a wait.
    answerLoginWith(QStringLiteral("ida"), kPassword);
    window->aConnect->trigger();
    ASSERT_TRUE(kernel().isLoggedIn()) << questions.shown.join(u'\n').toStdString();
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Ida Berg"));
    EXPECT_TRUE(window->aOnlineUsers->isVisible());
    // Folders hold their children at any depth; the entry below a command is not shown; the
    // fixed entries survive the rebuild and each domain has its own branch.
    // In the order of their addresses: folders ("#") first.
    const QString userMenu = QStringLiteral("Reports[Archive[Year 2025],Stock],Prices,Shop");
    EXPECT_EQ(menuOutline(window->workbenchMenu()), kFixedEntries + QStringLiteral(",North[") +
                                                        userMenu + QStringLiteral("],South[") +
                                                        userMenu + u']')
        << menuOutline(window->workbenchMenu()).toStdString();
    QAction* stock = findEntry(window->workbenchMenu(), QStringLiteral("Stock"));
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(stock->toolTip(), QStringLiteral("help on Stock"));

    window->aDisconnect->trigger();
    EXPECT_FALSE(kernel().isLoggedIn());
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Guest User"));
    EXPECT_FALSE(window->aOnlineUsers->isVisible());
    // Searched afresh, since the pointer found earlier may belong to a menu that the logout has
    // replaced.
    EXPECT_EQ(findEntry(window->workbenchMenu(), QStringLiteral("Stock")), nullptr);
}

TEST_F(MainWindowOnPlatform, ARejectedPasswordEndsTheLoginWithTheCapturedFailure) {
    startUp();
    answerLoginWith(QStringLiteral("ida"), QStringLiteral("wrong"));
    // From the event loop, as a click comes: the failure goes to the kernel's capture.
    QMetaObject::invokeMethod(window->aConnect, &QAction::trigger, Qt::QueuedConnection);
    // The trigger is only queued, so nothing has happened yet when this wait begins; the dialog
    // opens, is answered and fails while it runs.
    ASSERT_TRUE(waitUntil([&] { return !questions.shown.isEmpty(); }));
    EXPECT_EQ(questions.shown,
              QStringList{QStringLiteral("inform: Incorrect Username or password")});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // the login dialog did not come back
    EXPECT_FALSE(kernel().isLoggedIn());
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Guest User"));
}

TEST_F(MainWindowOnPlatform, AnEntryIsCarriedOutByTheModuleOfItsOwnDomain) {
    logIn(QStringLiteral("ida"), kPassword);
    startUp();
    QMenu* menu = window->workbenchMenu();
    for (const char* domain : {"North", "South"}) {
        QAction* branch = findEntry(menu, QString::fromLatin1(domain));
        ASSERT_NE(branch, nullptr);
        // Searched inside the branch: from the top of the menu, both rounds would find the first
        // domain's entry.
        QAction* year = findEntry(branch->menu(), QStringLiteral("Year 2025"));
        ASSERT_NE(year, nullptr);
        // Drops the start-up's help page and the previous round's address, so that exactly one
        // request is left to check.
        shell.clear();
        year->trigger();
        ASSERT_EQ(shell.size(), 1);
        EXPECT_TRUE(shell[0].startsWith(QStringLiteral("open http://%1.test/docs/2025.pdf ")
                                            .arg(QString::fromLatin1(domain).toLower())))
            << shell[0].toStdString();
    }
}

TEST_F(MainWindowOnPlatform, AFolderThatNamesItselfAsParentIsBuiltOnce) {
    logIn(QStringLiteral("ida"), kPassword);
    // A module of the test's own, filled with ida's menu, so that a record can be added to its
    // data without touching the window's menu.
    TdmDOMAIN domain(kernel());
    domain.loadUserMenu(kernel().getSessionInfo().UserID, QStringLiteral("EN"));
    // A platform's folder whose id is the top level's own -1 would open itself for ever.
    dataset::ClientDataSet& menu = domain.dsUSERMENUDETAILS;
    menu.append();
    // Parent and id are both -1. Building level -1 finds this folder, and opening it would mean
    // building level -1 again.
    menu.setValue(menu.findField(u"AMASTERAPPID"), -1);
    menu.setValue(menu.findField(u"AAPPID"), -1);
    menu.setValue(menu.findField(u"ACOMMANDURL"), QStringLiteral("#"));
    menu.setValue(menu.findField(u"ACAPTION"), QStringLiteral("Loop"));
    // The values belong to the appended record only once it is posted, so this must come before
    // the menu is built.
    menu.post();
    QMenu top;
    // Starts at the top level, -1. The folder is still listed, but as the empty "Loop[]", and the
    // entries around it are built as usual.
    WorkbenchMenu::buildMenuLevel(&top, domain, -1, {});
    EXPECT_EQ(menuOutline(&top),
              QStringLiteral("Loop[],Reports[Archive[Year 2025],Stock],Prices,Shop"));
}

TEST_F(MainWindowOnPlatform, LogoutWithARunningAppletAsksFirst) {
    logIn(QStringLiteral("ida"), kPassword);
    startUp();
    startWaitingApplet();
    // Whatever the start-up reported is dropped, so the first text is the one that the logout
    // causes.
    questions.shown.clear();

    window->aDisconnect->trigger();
    ASSERT_FALSE(questions.shown.isEmpty());
    // The recorder puts the kind in front of each text; "question: " marks one that wanted an
    // answer.
    EXPECT_TRUE(questions.shown.first().startsWith(QStringLiteral("question: ")))
        << questions.shown.first().toStdString();
    EXPECT_FALSE(kernel().isLoggedIn()); // answered Yes
}

TEST_F(MainWindowOnPlatform, NarrowScreensGetNarrowButtonsWithoutCaptions) {
    // The two widths sit on either side of the limit: 800 still counts as narrow, 801 is the first
    // wide one.
    const struct {
        int screenWidth;
        Qt::ToolButtonStyle style;
        int buttonWidth;
    } cases[] = {{800, Qt::ToolButtonIconOnly, 40}, {801, Qt::ToolButtonTextBesideIcon, 91}};
    for (const auto& c : cases) {
        // The width is passed in, so the result does not depend on the screen the test runs on.
        window->arrangeToolBar(c.screenWidth);
        auto* start = window->findChild<QToolButton*>(QStringLiteral("btnEBUSINESS"));
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->toolButtonStyle(), c.style) << c.screenWidth;
        EXPECT_EQ(start->width(), c.buttonWidth) << c.screenWidth;
    }
}

TEST_F(MainWindowOnPlatform, AltF4DoesNothingAndCtrlAltXCloses) {
    startUp(); // offers Exit
    window->show();
    window->activateWindow();
    // Shortcuts are only matched for the active window, so the keys must wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F4, Qt::AltModifier);
    // Checked before the second key, since afterwards a closed window could no longer be traced to
    // the right one.
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
}

TEST_F(MainWindowOnPlatform, ASecondInstanceReportsAndBringsTheFirstToTheFront) {
    QStringList secondMessages;
    window->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
    {
        // Shares the modules, the name and the folder with the fixture's window; only the callback
        // for failures is its own.
        TfrmCC second(services(), QStringLiteral("kvebizcc"), instanceFolder.path(),
                      [&](const Exception& e) { secondMessages << e.message(); });
        EXPECT_TRUE(second.isSecondInstance());
        ASSERT_EQ(secondMessages.size(), 1);
        EXPECT_TRUE(secondMessages[0].startsWith(QStringLiteral("Another instance")));
    } // the second window goes: the first one is asked to come to the front
    // The first window leaves its minimized state through the event loop, some time after the
    // second is destroyed.
    EXPECT_TRUE(waitUntil([&] { return !window->isMinimized() && window->isVisible(); }));
}

TEST_F(MainWindowOnPlatform, TheFavoritesAreTheBookmarksAndOpenOnTheDesktop) {
    // Read only once the bar is on the screen: nothing that can wait comes before it.
    QTest::qWait(300);
    EXPECT_FALSE(window->favoritesLoaded());
    showAndStartUp();
    // The favorites can arrive after the start-up has ended, so they need a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return window->favoritesLoaded(); }));
    QMenu* favorites = window->findChild<QMenu*>(QStringLiteral("miFAVORITES"));
    ASSERT_NE(favorites, nullptr);
    QAction* debian = findEntry(favorites, QStringLiteral("Debian"));
    ASSERT_NE(debian, nullptr) << menuOutline(favorites).toStdString();
    EXPECT_EQ(findEntry(favorites, QStringLiteral("Bookmarklet")), nullptr);
    const auto opened = shell.size(); // the start-up's help page
    debian->trigger();
    // Compared with the count taken before the click, since the start-up has already opened a
    // page.
    ASSERT_EQ(shell.size(), opened + 1);
    EXPECT_TRUE(shell.back().startsWith(QStringLiteral("open https://www.debian.org/ ")));
}

TEST_F(MainWindowOnPlatform, TheOptionsRegisterTheNextLogonAsAutoStartSays) {
    const QString entry = agentEnv.path(QStringLiteral("autostart/kvebizcc.runonce.desktop"));
    EXPECT_FALSE(QFile::exists(entry)); // AutoStart is off by default
    // Changing the setting alone does not touch the file; the options action applies it. Both
    // directions are tried, so turning the setting off must also remove an entry that exists.
    kernel().getSettings().AutoStart = true;
    window->aClientConfiguration->trigger();
    EXPECT_TRUE(QFile::exists(entry));
    kernel().getSettings().AutoStart = false;
    window->aClientConfiguration->trigger();
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(MainWindowOnPlatform, ANewVersionIsOfferedAndYesOpensItsLocation) {
    window->AskDownloadNewVersion(QStringLiteral("https://example.com/agent/"));
    EXPECT_EQ(questions.shown,
              QStringList{QStringLiteral("question: A new version of this software is available "
                                         "at : https://example.com/agent/.\r\nDo you want to "
                                         "download this package?")});
    ASSERT_EQ(shell.size(), 1); // answered Yes
    EXPECT_TRUE(shell[0].startsWith(QStringLiteral("open https://example.com/agent/ ")));

    // A version file that names no web page: nothing is opened, and the user is told why.
    questions.shown.clear();
    window->AskDownloadNewVersion(QStringLiteral("smb://files.example/agent.exe"));
    // Gives late messages and requests time to arrive before they are counted.
    waitForQuiet();
    EXPECT_EQ(shell.size(), 1);
    // The question comes first and the explanation second, so index 1 below is the reason the user
    // is given.
    ASSERT_EQ(questions.shown.size(), 2) << questions.shown.join(u'\n').toStdString();
    EXPECT_TRUE(questions.shown[1].contains(QStringLiteral("smb://files.example/agent.exe")))
        << questions.shown[1].toStdString();
}

TEST_F(MainWindowOnPlatform, InputDuringACommandStartsNothingAndFreesNothingItUses) {
    logIn(QStringLiteral("ida"), kPassword);
    showAndStartUp();
    QPointer<TdmDOMAIN> module;
    QAction* year = startEntry(QStringLiteral("North"), QStringLiteral("Year 2025"), module);
    ASSERT_NE(year, nullptr);
    QToolButton* logon = logonButton();
    // The button reads Logout only while a user is logged in, so the click below would end the
    // session if it were let through.
    ASSERT_EQ(logon->accessibleName(), QStringLiteral("Logout"));

    // While the entry's command waits: a click on Logout, the same entry again, and a close
    // from the window manager.
    int requests = 0;
    // Runs at the moment the entry asks the desktop to open its address, which is in the middle of
    // the entry's command.
    duringShell = [&] {
        // Counted before the check, so a nested command is noticed even though it returns here at
        // once and cannot recurse further.
        if (++requests > 1) {
            return; // a command started inside the first: the failure is counted below
        }
        EXPECT_TRUE(window->commandGate().isBusy());
        QTest::mouseClick(logon, Qt::LeftButton);
        year->trigger();
        // As the window manager's close button does.
        QCloseEvent close;
        // Marks the event as coming from the window system. It is delivered with notify because
        // sendEvent would clear that mark again.
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(window.get(), &close);
        // Runs the event loop inside the command, so that anything the input above has queued gets
        // the chance to do harm now.
        QTest::qWait(100);
    };
    QMetaObject::invokeMethod(year, &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return requests > 0 && !window->commandGate().isBusy(); }));
    // The lambda refers to local variables of this test and must not be called by later requests.
    duringShell = {};
    // Lets work that was put off until the command ended run before the state is checked.
    QTest::qWait(100);

    EXPECT_EQ(requests, 1) << "the second click started nothing";
    EXPECT_TRUE(kernel().isLoggedIn());
    // A logout rebuilds the menu and drops the domains' modules, so a null pointer here would mean
    // that the click got through.
    EXPECT_FALSE(module.isNull()) << "the domain's module outlived the command";
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Ida Berg"));
    EXPECT_TRUE(window->isVisible());
    // Once the command is done, the same click works.
    QTest::mouseClick(logon, Qt::LeftButton);
    EXPECT_FALSE(kernel().isLoggedIn());
}

TEST_F(MainWindowOnPlatform, ClicksWhileAPackageDownloadsStartNothingAndFreeNothing) {
    QPointer<TdmDOMAIN> module;
    QAction* big = offerPackage(module);
    ASSERT_NE(big, nullptr);
    QToolButton* logon = logonButton();

    // Once the progress window is up: Logout, and the entry once more.
    ASSERT_TRUE(whileDownloading(big, [&] {
        // The click is made from inside the download's event loop, while the gate is held by the
        // entry's command.
        QTest::mouseClick(logon, Qt::LeftButton);
        big->trigger();
    }));

    EXPECT_TRUE(kernel().isLoggedIn());
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Ida Berg"));
    EXPECT_FALSE(module.isNull());
    EXPECT_EQ(windows->downloadProgress().window(), nullptr) << "the download's window is gone";
    // The platform's log counts requests, so a second download would show even if it had failed or
    // been cut short.
    EXPECT_EQ(platform.log().count(QStringLiteral("/kvx/Big.kvx")), 1) << "downloaded once";
    // The package carries no signature: the one download's failure is the only one.
    waitForQuiet();
    ASSERT_EQ(questions.shown.size(), 1) << questions.shown.join(u'\n').toStdString();
    EXPECT_TRUE(questions.shown[0].startsWith(QStringLiteral("dialog: ")))
        << questions.shown[0].toStdString();
}

TEST_F(MainWindowOnPlatform, ADesktopLogoutDuringADownloadEndsItAndStartsNothing) {
    QPointer<TdmDOMAIN> module;
    QAction* big = offerPackage(module);
    ASSERT_NE(big, nullptr);
    // Called in the middle of the download, so the session ends while the command that started the
    // download is still on the stack.
    ASSERT_TRUE(whileDownloading(big, [&] { window->endWithDesktopSession(); }));

    EXPECT_FALSE(kernel().isLoggedIn());
    // A finished package could have been started as an applet; none may run once the session is
    // over.
    EXPECT_TRUE(kernel().getRunningApplets().isEmpty());
    EXPECT_FALSE(QFile::exists(kernel().getSettings().ObjectFolder() + QStringLiteral("Big.kvx")))
        << "the download stopped before it was whole";
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowOnPlatform, CtrlCInTheToolWindowsCopiesAndKeepsTheUserLoggedIn) {
    logIn(QStringLiteral("ida"), kPassword);
    showAndStartUp();
    window->aOnlineUsers->trigger();
    TfrmONLINEUSERS* users = windows->onlineUsersWindow();
    ASSERT_NE(users, nullptr);
    ASSERT_TRUE(waitUntil([&] { return messages->getUsers().isActive(); }));
    auto* grid = users->findChild<QTableView*>(QStringLiteral("grid"));
    ASSERT_NE(grid, nullptr);
    // An active data set may still have to reach the grid. The row must be there before index (0,
    // 0) can be made current.
    ASSERT_TRUE(waitUntil([&] { return grid->model()->rowCount() > 0; }));
    // A login dialog that Ctrl+C opens is noted and closed, so that the test goes on.
    bool loginAsked = false;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            // Only noted here and checked at the end, because an open modal dialog would otherwise
            // hold the test inside the key click.
            loginAsked = true;
            dialog->close();
        }
    });
    watchdog.start(50);
    users->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(users));
    grid->setFocus();
    // Ctrl+C copies the current cell, so this choice decides that the clipboard gets ida's name.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(100);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Ida Berg"));

    TfrmDIRECTMSG* chat = windows->messageWindow();
    ASSERT_NE(chat, nullptr);
    chat->show();
    chat->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(chat));
    auto* lines = chat->findChild<QListWidget*>(QStringLiteral("lbDirectMsg"));
    ASSERT_NE(lines, nullptr);
    // The key goes to the list itself. Nothing is selected in it, so this half checks only that
    // the key does not reach a login or logout action.
    lines->setFocus();
    QTest::keyClick(lines, Qt::Key_C, Qt::ControlModifier);
    QTest::qWait(100);

    // The timer has run since before the first key, so this covers both windows.
    EXPECT_FALSE(loginAsked);
    EXPECT_TRUE(kernel().isLoggedIn());
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Ida Berg"));
}

TEST_F(MainWindowOnPlatform, AUserMenuThatFailsAfterLoginStillShowsTheSession) {
    logIn(QStringLiteral("ida"), kPassword);
    startUp();
    // Stopped after the start-up, so the refresh below fails when it asks the platform for the
    // menu.
    platform.stop();
    EXPECT_ANY_THROW(window->RefreshUserState(true));
    // The exception leaves RefreshUserState, yet name, actions and button must already match the
    // session; otherwise a logged-in user would be shown as a guest.
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Ida Berg"));
    EXPECT_TRUE(window->aOnlineUsers->isVisible());
    EXPECT_EQ(logonButton()->accessibleName(), QStringLiteral("Logout"));
}

TEST_F(MainWindowOnPlatform, ADeclinedLogoutKeepsTheChatPolling) {
    logIn(QStringLiteral("ida"), kPassword);
    startUp();
    // Brings the window in line with the session and is expected to leave the chat's timer
    // running; without that the check after the declined logout would prove nothing.
    window->RefreshUserState(true);
    ASSERT_TRUE(messages->poll.isActive());
    startWaitingApplet();
    // The next question is answered No, and the running applet makes sure that the logout asks
    // one.
    questions.answer = false;

    window->aDisconnect->trigger();
    EXPECT_TRUE(kernel().isLoggedIn());
    EXPECT_TRUE(messages->poll.isActive()) << "the chat goes on with the session";
    questions.answer = true;
    window->aDisconnect->trigger(); // ends the applet
    EXPECT_FALSE(kernel().isLoggedIn());
}

TEST_F(MainWindowOnPlatform, TheStartButtonStaysHiddenWhileConnecting) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* start = window->findChild<QToolButton*>(QStringLiteral("btnEBUSINESS"));
    ASSERT_NE(start, nullptr);
    // The start-up begins only after the first paint, so the text is still empty for a moment and
    // has to be awaited.
    ASSERT_TRUE(waitUntil(
        [&] { return window->statusLabel()->text() == QStringLiteral("Connecting..."); }));
    EXPECT_FALSE(start->isVisible());
    ASSERT_TRUE(
        waitUntil([&] { return window->statusLabel()->text() == QStringLiteral("Guest User"); }));
    EXPECT_TRUE(start->isVisible());
}

TEST_F(MainWindowOnPlatform, ADesktopLogoutEndsTheSessionAndAppletsWithoutAQuestion) {
    logIn(QStringLiteral("ida"), kPassword);
    startUp();
    startWaitingApplet();
    // Makes sure the applet really runs, since otherwise its absence at the end would mean
    // nothing.
    ASSERT_EQ(kernel().getRunningApplets().count(), 1);
    platform.stop(); // gone: neither the applet's end nor the logoff can be told
    questions.shown.clear();

    window->endWithDesktopSession();
    // Compared with an empty list, so neither a question nor a message about the unreachable
    // platform may appear.
    EXPECT_EQ(questions.shown, QStringList());
    EXPECT_FALSE(kernel().isLoggedIn());
    EXPECT_EQ(kernel().getRunningApplets().count(), 0);
    // The password kept for the session must be cleared even though the logoff could not be
    // reported.
    EXPECT_TRUE(kernel().getSessionInfo().Pwd.isEmpty());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowOnPlatform, SlowBookmarksDoNotHoldUpTheBar) {
    // The window from SetUp was built with the test data's bookmarks and would also make the new
    // one a second instance, so it goes first.
    window.reset();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bookmarks = [&] {
        std::unique_lock lock(mutex);
        // Bounded, so that a regression fails instead of hanging.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        Favorite read;
        Favorite link;
        link.title = QStringLiteral("Late");
        link.url = QStringLiteral("https://late.example/");
        read.children.push_back(link);
        return read;
    };
    window = std::make_unique<TfrmCC>(services(), QStringLiteral("kvebizcc"), instanceFolder.path(),
                                      [](const Exception&) {});
    window->show();
    // The reader is still held at this point, so getting here shows that showing the bar does not
    // wait for it.
    EXPECT_FALSE(window->favoritesLoaded()) << "the bar came up before the bookmarks";
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex the reader uses, so the change cannot fall between its test of the
        // flag and its going to sleep.
        release = true;
    }
    released.notify_all();
    // Also makes sure that the reader has finished with the local mutex and flag, which end with
    // this test while the window lives on until TearDown.
    ASSERT_TRUE(waitUntil([&] { return window->favoritesLoaded(); }));
    auto* favoritesMenu = window->findChild<QMenu*>(QStringLiteral("miFAVORITES"));
    ASSERT_NE(favoritesMenu, nullptr);
    EXPECT_NE(findEntry(favoritesMenu, QStringLiteral("Late")), nullptr);
}

TEST_F(MainWindowOnPlatform, EveryControlHasAnAccessibleName) {
    // Names the main buttons one by one, so that a missing one fails; the sweep below would simply
    // not see it.
    for (const char* name : {"btnEBUSINESS", "btnOnlineUSers", "btnLogon"}) {
        auto* button = window->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->accessibleName().isEmpty()) << name;
    }
    // Nobody has logged in, so the button offers Login; its name changes with the session.
    EXPECT_EQ(logonButton()->accessibleName(), QStringLiteral("Login"));
    // Covers the remaining buttons too, including those that Qt adds by itself.
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
}

} // namespace
} // namespace kv::test

/*
 * Shows the agent's settings in a tabbed dialog and writes them back when the user accepts. The
 * path is loadFrom(), exec(), writeTo() and then the caller's save, as editSettings() runs it;
 * cancelling leaves the caller's settings untouched. A copy of the loaded settings stays in the
 * dialog, so that the connection test can lay the unsaved entries over it and check what is on
 * screen. While a check runs, the other inputs are locked and the dialog refuses to close. One tab
 * is hidden until a certain key combination is pressed on the Cancel button, and the applet
 * repository group appears and disappears with it.
 */
#include "FKVEBizClientOptions.h"

#include "ConnectionTestPanel.h"
#include "KorvanLook.h"
#include "common/StringUtils.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"
#include "os/HostEnvironment.h"
#include "ui/AccessibleNames.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace kv {

namespace {

// Serves both folder rows, as the browse buttons' tool tip and accessible name and as the title of
// the folder dialog.
const QString kBrowseCaption =
    QStringLiteral("Select the folder where to store the EAN Pri/Cat File");
const QString kAddressHint = QStringLiteral("Enter the address of the KORVAN SOAP Server");

QCheckBox* checkBox(QWidget* parent, const QString& name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setAccessibleName(caption);
    return box;
}

QGroupBox* group(QWidget* parent, const QString& title) {
    auto* g = new QGroupBox(title, parent);
    g->setAccessibleName(title);
    return g;
}

// A group holding one labelled box: "label [box]".
QGroupBox* labelledGroup(QWidget* parent, const QString& title, const QString& label,
                         QLineEdit*& box, const QString& name, const QString& hint) {
    QGroupBox* g = group(parent, title);
    // box is a reference to the caller's pointer, so this line is what sets members such as
    // edDomain. With an empty label the title names the box instead: the group "Base SOAP Server"
    // passes its own title, while "Platform Validation Server" passes "URL".
    box = namedLineEdit(g, name, label.isEmpty() ? title : label, hint);
    auto* form = new QFormLayout(g);
    if (label.isEmpty()) {
        form->addRow(box);
    } else {
        form->addRow(label, box);
    }
    return g;
}

// The lines of a multi-line box as a list: a last line break adds no empty line.
QStringList linesOf(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QStringList lines = text.split(u'\n');
    // Only one empty entry is dropped, the one split() makes after a final break. "a\nb\n" splits
    // into "a", "b" and "" and gives two lines; "a\n\n" gives "a" and one empty line, which was
    // really typed.
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QString& line : lines) {
        // Splitting at the line feed leaves the carriage return of a CR LF break at the end of the
        // line.
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// A folder typed in the box: one separator at its end, doubled ones collapsed.
QString folderOf(const QString& text) {
    // The separator is added without looking and a double one reduced afterwards: "C:/Data"
    // becomes "C:/Data/", and "C:/Data/" becomes "C:/Data//" and then "C:/Data/" again.
    return replaceAllText(text + u'/', QStringLiteral("//"), QStringLiteral("/"));
}

} // namespace

TfrmKVEBizClientOptions::TfrmKVEBizClientOptions(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmKVEBizClientOptions"));
    setWindowTitle(QStringLiteral("E-Business Agent Options"));
    setAccessibleName(windowTitle());
    applyKorvanLook(*this);

    pcSettings = new QTabWidget(this);
    pcSettings->setObjectName(QStringLiteral("pcSettings"));
    pcSettings->setMinimumWidth(440); // every tab caption visible, no scroll arrows
    pcSettings->addTab(generalPage(), QStringLiteral("General"));
    pcSettings->addTab(connectionPage(), QStringLiteral("&Connection"));
    pcSettings->addTab(foldersPage(), QStringLiteral("&Folders"));
    pcSettings->addTab(hiddenPage(), QStringLiteral("&Hidden"));

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setAccessibleName(btnOK->text());
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAccessibleName(btnCancel->text());
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Lets eventFilter() see the keys before the button handles them.
    btnCancel->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcSettings);
    layout->addLayout(buttons);
    // The dialog takes its size from the layout and can't be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Must come after the pages are built, because it uses tsHidden and gbAppletRepository, which
    // hiddenPage() and foldersPage() create.
    setHiddenPageVisible(false);
    pcSettings->setCurrentIndex(0);
}

// Defaulted here, where the settings type held by m_loaded is complete, as deleting it requires.
TfrmKVEBizClientOptions::~TfrmKVEBizClientOptions() = default;

QWidget* TfrmKVEBizClientOptions::generalPage() {
    // Created without a parent, like the other pages; addTab() in the constructor hands it to the
    // tab widget, which then owns it.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneral"));
    page->setAccessibleName(QStringLiteral("General"));
    QGroupBox* server =
        labelledGroup(page, QStringLiteral("Platform Validation Server"), QStringLiteral("URL"),
                      edDomain, QStringLiteral("edDomain"), QStringLiteral("Domain"));
    QGroupBox* preferences = group(page, QStringLiteral("Preferences"));
    chkAUTOUPDATE = checkBox(preferences, QStringLiteral("chkAUTOUPDATE"),
                             QStringLiteral("Automatically check for updates"));
    chkAutoStart = checkBox(preferences, QStringLiteral("chkAutoStart"),
                            QStringLiteral("Auto-start on next logon"));
    chkAutoLoadHelp = checkBox(preferences, QStringLiteral("chkAutoLoadHelp"),
                               QStringLiteral("Open the information page on startup"));
    auto* checks = new QVBoxLayout(preferences);
    checks->addWidget(chkAUTOUPDATE);
    checks->addWidget(chkAutoStart);
    checks->addWidget(chkAutoLoadHelp);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(server);
    layout->addWidget(preferences);
    layout->addStretch();
    return page;
}

QWidget* TfrmKVEBizClientOptions::connectionPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsConnection"));
    page->setAccessibleName(QStringLiteral("Connection"));

    // The group has no title of its own. The check box in its first row plays that part, so its
    // caption also becomes the group's accessible name.
    auto* proxy = new QGroupBox(page);
    // Kept for lockForCheck(), which has to disable this group separately from its page.
    m_proxyGroup = proxy;
    chkUSEPROXY = checkBox(proxy, QStringLiteral("chkUSEPROXY"),
                           QStringLiteral("Connect through a Proxy server"));
    proxy->setAccessibleName(chkUSEPROXY->text());
    edProxyAddress =
        namedLineEdit(proxy, QStringLiteral("edProxyAddress"), QStringLiteral("Address"));
    edProxyByPass = namedLineEdit(proxy, QStringLiteral("edProxyByPass"), QStringLiteral("Bypass"));

    // A child of the proxy group, so it is locked along with it during a check.
    auto* authentication = new QGroupBox(proxy);
    chkProxyAuthentication = checkBox(authentication, QStringLiteral("chkProxyAuthentication"),
                                      QStringLiteral("The Proxy requires authentication"));
    authentication->setAccessibleName(chkProxyAuthentication->text());
    edProxyUserName = namedLineEdit(authentication, QStringLiteral("edProxyUserName"),
                                    QStringLiteral("Username"));
    edProxyPassword = namedLineEdit(authentication, QStringLiteral("edProxyPassword"),
                                    QStringLiteral("Password"));
    edProxyPassword->setEchoMode(QLineEdit::Password);
    auto* authForm = new QFormLayout(authentication);
    authForm->addRow(chkProxyAuthentication);
    authForm->addRow(QStringLiteral("Username"), edProxyUserName);
    authForm->addRow(QStringLiteral("Password"), edProxyPassword);

    auto* proxyForm = new QFormLayout(proxy);
    proxyForm->addRow(chkUSEPROXY);
    proxyForm->addRow(QStringLiteral("Address"), edProxyAddress);
    proxyForm->addRow(QStringLiteral("Bypass"), edProxyByPass);
    proxyForm->addRow(authentication);
    // The test sits with the proxy it depends on, in the room the tallest page leaves.
    m_connectionTest = new ConnectionTestPanel(page);
    // Called at each press of the test button, so the check gets what the boxes hold at that
    // moment and not what was loaded.
    m_connectionTest->setInputSource([this] { return enteredForCheck(); });
    connect(m_connectionTest, &ConnectionTestPanel::runningChanged, this,
            &TfrmKVEBizClientOptions::lockForCheck);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(proxy);
    // The stretch gives the spare height of the page to the test's report.
    layout->addWidget(m_connectionTest, 1);
    return page;
}

QWidget* TfrmKVEBizClientOptions::foldersPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsFolders"));
    page->setAccessibleName(QStringLiteral("Folders"));

    // Puts a box and its "..." button in one row. The box must exist before the call, since its
    // pointer is stored in the click handler. The returned layout has no owner until the caller
    // adds it to another layout.
    const auto folderRow = [this](QGroupBox* owner, QLineEdit* box, const QString& name) {
        auto* browse = new QPushButton(QStringLiteral("..."), owner);
        browse->setObjectName(name);
        browse->setAccessibleName(kBrowseCaption);
        browse->setToolTip(kBrowseCaption);
        browse->setAutoDefault(false);
        browse->setFixedWidth(36);
        // box is captured by value because the click comes long after this call has returned.
        connect(browse, &QPushButton::clicked, this, [this, box] { browseFolder(box); });
        auto* row = new QHBoxLayout;
        row->addWidget(box);
        row->addWidget(browse);
        return row;
    };

    QGroupBox* download = group(page, QStringLiteral("Default download folder"));
    edDownloadFolder = namedLineEdit(
        download, QStringLiteral("edDownloadFolder"), QStringLiteral("Default download folder"),
        QStringLiteral("Enter the location where the \r\nPri/Cat file will be stored"));
    auto* downloadLayout = new QVBoxLayout(download);
    downloadLayout->addLayout(
        folderRow(download, edDownloadFolder, QStringLiteral("btnBrowseDownloadFolder")));

    // A member because setHiddenPageVisible() shows and hides it together with the hidden tab.
    gbAppletRepository = group(page, QStringLiteral("Applet Repository"));
    gbAppletRepository->setObjectName(QStringLiteral("gbAppletRepository"));
    edObjectFolder = namedLineEdit(
        gbAppletRepository, QStringLiteral("edObjectFolder"), QStringLiteral("Applet Repository"),
        QStringLiteral("Enter the location where Flying Objects will be stored."));
    chkCleanupAfterUse = checkBox(gbAppletRepository, QStringLiteral("chkCleanupAfterUse"),
                                  QStringLiteral("Clean up after use."));
    auto* repositoryLayout = new QVBoxLayout(gbAppletRepository);
    repositoryLayout->addLayout(
        folderRow(gbAppletRepository, edObjectFolder, QStringLiteral("btnBrowseObjectFolder")));
    repositoryLayout->addWidget(chkCleanupAfterUse);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(download);
    layout->addWidget(gbAppletRepository);
    layout->addStretch();
    return page;
}

QWidget* TfrmKVEBizClientOptions::hiddenPage() {
    // Kept as a member so that the tab can be found by its widget; no code relies on its position.
    tsHidden = new QWidget;
    tsHidden->setObjectName(QStringLiteral("tsHidden"));
    tsHidden->setAccessibleName(QStringLiteral("Hidden"));
    auto* layout = new QVBoxLayout(tsHidden);
    layout->addWidget(labelledGroup(tsHidden, QStringLiteral("Base SOAP Scripts location"),
                                    QString(), edScriptsLoc, QStringLiteral("edScriptsLoc"),
                                    QStringLiteral("Enter the address URI where the SOAP "
                                                   "Scripts reside")));
    layout->addWidget(labelledGroup(tsHidden, QStringLiteral("Base SOAP Server"), QString(),
                                    edSOAPServer, QStringLiteral("edSOAPServer"), kAddressHint));
    layout->addWidget(labelledGroup(tsHidden, QStringLiteral("Base SOAP Interface"), QString(),
                                    edSOAPInterface, QStringLiteral("edSOAPInterface"),
                                    kAddressHint));
    layout->addWidget(labelledGroup(tsHidden, QStringLiteral("Objects URI"), QString(),
                                    edOBJECTSPath, QStringLiteral("edOBJECTSPath"), kAddressHint));
    QGroupBox* mappings = group(tsHidden, QStringLiteral("URL Mappings"));
    mmoMappings = new QPlainTextEdit(mappings);
    mmoMappings->setObjectName(QStringLiteral("mmoMappings"));
    mmoMappings->setAccessibleName(mappings->title());
    // Each line is one mapping, so a long one scrolls sideways and is not shown as if it were
    // several.
    mmoMappings->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoMappings->setTabChangesFocus(true);
    mmoMappings->setFixedHeight(96);
    auto* mappingsLayout = new QVBoxLayout(mappings);
    mappingsLayout->addWidget(mmoMappings);
    layout->addWidget(mappings);
    return tsHidden;
}

void TfrmKVEBizClientOptions::loadFrom(const TKVEBizClientSettings& s) {
    // A full copy, including values that have no box here. enteredForCheck() starts from it.
    m_loaded = std::make_unique<TKVEBizClientSettings>(s);
    edDomain->setText(s.Domain);
    chkAUTOUPDATE->setChecked(s.CheckForUpdates);
    chkAutoStart->setChecked(s.AutoStart);
    chkAutoLoadHelp->setChecked(s.AutoLoadHelp);
    chkUSEPROXY->setChecked(s.UseProxy);
    edProxyAddress->setText(s.ProxyAddress);
    edProxyByPass->setText(s.ProxyBypass);
    chkProxyAuthentication->setChecked(s.ProxyAuthentication);
    edProxyUserName->setText(s.ProxyUserName);
    edProxyPassword->setText(s.ProxyPassword);
    edDownloadFolder->setText(s.DownloadFolder());
    edObjectFolder->setText(s.ObjectFolder());
    chkCleanupAfterUse->setChecked(s.CleanupAfterUse);
    edScriptsLoc->setText(s.ScriptsLocation);
    edSOAPServer->setText(s.SoapServer);
    edSOAPInterface->setText(s.SoapInterface);
    edOBJECTSPath->setText(s.ObjectsURI);
    // One mapping per line; linesOf() turns the text back into a list in writeTo().
    mmoMappings->setPlainText(s.URLMappings.join(u'\n'));
}

// The counterpart of loadFrom(): each value loaded into a box is read back here, including those
// on the hidden tab, whether it is shown or not. A new setting needs a line in both methods, or
// its box would start out blank or its edits would be lost. Whatever else s holds is left as it
// was, which is why callers pass in filled settings.
void TfrmKVEBizClientOptions::writeTo(TKVEBizClientSettings& s) const {
    // Both folders are normalized on the way out, so one loaded as "C:/Data" is written as
    // "C:/Data/" even if the user never touched it.
    s.setDownloadFolder(folderOf(edDownloadFolder->text()));
    s.setObjectFolder(folderOf(edObjectFolder->text()));
    s.SoapInterface = edSOAPInterface->text();
    s.SoapServer = edSOAPServer->text();
    s.ObjectsURI = edOBJECTSPath->text();
    s.Domain = edDomain->text();
    s.ProxyAddress = edProxyAddress->text();
    s.ProxyBypass = edProxyByPass->text();
    s.ProxyUserName = edProxyUserName->text();
    s.ProxyPassword = edProxyPassword->text();
    s.UseProxy = chkUSEPROXY->isChecked();
    s.ProxyAuthentication = chkProxyAuthentication->isChecked();
    s.ScriptsLocation = edScriptsLoc->text();
    s.CleanupAfterUse = chkCleanupAfterUse->isChecked();
    s.CheckForUpdates = chkAUTOUPDATE->isChecked();
    s.URLMappings = linesOf(mmoMappings->toPlainText());
    s.AutoStart = chkAutoStart->isChecked();
    s.AutoLoadHelp = chkAutoLoadHelp->isChecked();
}

void TfrmKVEBizClientOptions::setConnectionTestContext(const ConnectionTestContext& context) {
    // The file names are kept for enteredForCheck(), which runs later; the credentials go straight
    // into the panel, where the user can change them.
    m_testContext = context;
    m_connectionTest->setCredentials(context.userName, context.password);
}

ConnectionCheckInput TfrmKVEBizClientOptions::enteredForCheck() const {
    // Tells the reader of the report which values were checked. With a settings file "agent.ini"
    // it reads "this dialog (not saved yet); the settings file is agent.ini"; without one it ends
    // after the bracket.
    const QString origin =
        QStringLiteral("this dialog (not saved yet)") +
        (m_testContext.settingsFile.isEmpty()
             ? QString()
             : QStringLiteral("; the settings file is %1").arg(m_testContext.settingsFile));
    // Before loadFrom() there is nothing to lay the entries over, so the input carries a problem
    // text in place of settings.
    if (!m_loaded) {
        ConnectionCheckInput input;
        input.settingsOrigin = origin;
        input.settingsProblem = QStringLiteral("the dialog holds no settings");
        return input;
    }
    // Works on a second copy, so m_loaded stays as it was loaded and repeated checks all start
    // from the same values.
    TKVEBizClientSettings entered(*m_loaded);
    writeTo(entered);
    return ConnectionCheckInput::of(entered, origin, m_testContext.caFile);
}

void TfrmKVEBizClientOptions::lockForCheck(bool running) {
    // Everything but the test itself, whose report fills in while it runs.
    pcSettings->tabBar()->setEnabled(!running);
    for (int i = 0; i < pcSettings->count(); ++i) {
        // Disabling a widget disables its children too. The page that holds the test must
        // therefore stay enabled, or the report could not be scrolled during the check.
        if (QWidget* page = pcSettings->widget(i); page != m_connectionTest->parentWidget()) {
            page->setEnabled(!running);
        }
    }
    // On the page left enabled, the proxy entries are locked through their group.
    m_proxyGroup->setEnabled(!running);
    btnOK->setEnabled(!running);
    btnCancel->setEnabled(!running);
}

// OK, Cancel, Esc and the window's close button all end up here through accept() or reject(), so
// this one test keeps the dialog open, and the panel alive, during a check.
void TfrmKVEBizClientOptions::done(int result) {
    if (m_connectionTest->isRunning()) {
        return; // the check uses what the dialog shows; it ends within its time limits
    }
    QDialog::done(result);
}

bool TfrmKVEBizClientOptions::isHiddenPageVisible() const {
    return pcSettings->isTabVisible(pcSettings->indexOf(tsHidden));
}

void TfrmKVEBizClientOptions::setHiddenPageVisible(bool visible) {
    // The tab is only made invisible and not removed, so indexOf() still finds it and its boxes
    // keep their contents.
    pcSettings->setTabVisible(pcSettings->indexOf(tsHidden), visible);
    gbAppletRepository->setVisible(visible);
    if (visible) {
        // Brings the page to the front as soon as it is revealed.
        pcSettings->setCurrentWidget(tsHidden);
    }
}

bool TfrmKVEBizClientOptions::eventFilter(QObject* watched, QEvent* event) {
    // Every key pressed on Cancel decides: the one combination shows the page, any other hides
    // it. The key itself goes on (Esc still cancels).
    if (watched == btnCancel && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key on the numeric pad carries an extra modifier; without it the key compares equal to
        // its twin on the main keyboard.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // A modifier pressed by itself is a key press too, and doesn't match. Building up the
        // combination may thus hide the page first, and the last key then shows it.
        setHiddenPageVisible(QKeyCombination(modifiers, Qt::Key(key->key())) == kHiddenPageKeys);
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmKVEBizClientOptions::browseFolder(QLineEdit* box) {
    const QString folder = QFileDialog::getExistingDirectory(this, kBrowseCaption, box->text());
    // An empty result means the user cancelled, and the box keeps its text.
    if (!folder.isEmpty()) {
        // The chosen folder may come without a separator at its end; writeTo() adds it.
        box->setText(folder);
    }
}

// Returns true once the settings have been changed and saved, false if the user cancelled. save
// must hold a callable, since it is called without a test.
bool editSettings(TKVEBizClientSettings& settings, const std::function<void()>& save,
                  const ConnectionTestContext& context) {
    const auto dialog = std::make_unique<TfrmKVEBizClientOptions>();
    dialog->loadFrom(settings);
    dialog->setConnectionTestContext(context);
    if (dialog->exec() != QDialog::Accepted) {
        return false;
    }
    // Has to precede save(), which takes no argument and so can only store what is already in the
    // settings.
    dialog->writeTo(settings);
    save();
    return true;
}

void installSettingsEditor(IKVEBIZKERNEL& kernel) {
    // The editor keeps a reference to the kernel, so the kernel must still exist whenever the
    // editor is called.
    kernel.setSettingsEditor([&kernel](TKVEBizClientSettings& settings) {
        // Read on each call, so the test is prefilled with the user of the session at that time
        // and not of the moment of installation.
        const TKVSessionInfo& session = kernel.getSessionInfo();
        // The values are given by position: settings file, CA file, user name, password. Swapping
        // two of them could still compile.
        const ConnectionTestContext context{kernel.getSettingsFileName(),
                                            HostEnvironment::current().caFile, session.UserName,
                                            session.Pwd};
        return editSettings(
            settings, [&kernel] { kernel.saveSettings(); }, context);
    });
}

} // namespace kv

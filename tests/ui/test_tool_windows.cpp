// The tool windows on the offscreen platform: GUI profiles of the online users and message
// windows through the Profile Manager, and the system viewer over this machine's processes.
#include "kernel/ExceptionCapture.h"
#include "messaging/DGUIProfile.h"
#include "support/QtPrinters.h"
#include "ui/ToolWindows.h"
#include "ui/chat/FDirectMsg.h"
#include "ui/chat/FOnlineUsers.h"
#include "ui/layout/WindowLayout.h"
#include "ui/tools/FProfileMgr.h"
#include "ui/tools/FRunningProcesses.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv {
namespace {

using dataset::FieldDef;

// The direct message service as far as the windows read it: a list of users, no chat.
class UsersOnly final : public IDirectMsg {
public:
    // Fields are defined before createDataSet, which opens the set with them; after that, rows are
    // added with append and post. The rows stand as Cleo, Anna, Bert, so a sort by first name
    // gives a visibly different order: Anna, Bert, Cleo.
    UsersOnly() {
        users.addField(FieldDef::integer(QStringLiteral("clcSTATUS")));
        users.addField(FieldDef::integer(QStringLiteral("USER_ID")));
        users.addField(FieldDef::text(QStringLiteral("FIRST_NAME"), 30));
        users.addField(FieldDef::text(QStringLiteral("LAST_NAME"), 30));
        users.createDataSet();
        const struct {
            int status, id;
            const char *first, *last;
        } rows[] = {{1, 7, "Cleo", "Adams"}, {-1, 8, "Anna", "Baker"}, {1, 9, "Bert", "Cole"}};
        for (const auto& r : rows) {
            users.append();
            users.fieldByName(u"clcSTATUS").setValue(r.status);
            users.fieldByName(u"USER_ID").setValue(r.id);
            users.fieldByName(u"FIRST_NAME").setValue(QString::fromLatin1(r.first));
            users.fieldByName(u"LAST_NAME").setValue(QString::fromLatin1(r.last));
            users.post();
        }
    }

    TConversation* findConversation(int) override { return nullptr; }
    // Looks the user up by moving the shared set's current record to the match, then reads the
    // name from that record. With user 9 this gives "Bert Cole". An unknown id leaves name as the
    // caller passed it.
    void getUserName(int userId, QString& name) override {
        if (users.locate(QStringLiteral("USER_ID"), {userId})) {
            name = users.fieldByName(u"FIRST_NAME").asString() + u' ' +
                   users.fieldByName(u"LAST_NAME").asString();
        }
    }
    // Returned by reference, so the empty list has to be a member and not a temporary.
    const TConversations& getConversations() const override { return m_none; }
    TConversationEvent getOnConversationChanged() const override { return {}; }
    int getSelectedUserID() override { return 0; }
    dataset::ClientDataSet& getUsers() override { return users; }
    void setOnConversationChanged(TConversationEvent) override {}
    void setOnMessageReceived(TMessageEvent) override {}
    void setOnNewConversation(TMessageEvent) override {}
    void refreshUsers() override {}
    void startTimers() override {}
    void stopTimers() override {}
    void readMessages() override {}
    void requestSession(int) override {}
    void sendMessage(int, const QString&) override {}

    dataset::ClientDataSet users;

private:
    TConversations m_none;
};

// Answers the next file dialog that becomes the active modal window: picks path and accepts.
class FileDialogAnswer : public QObject {
public:
    // Has to be built before the dialog opens: a modal dialog blocks the code that opens it, so
    // the answer must come from a timer running in the dialog's own event loop. A tick that finds
    // no file dialog on top does nothing, and the next one looks again 10 ms later.
    explicit FileDialogAnswer(QString path) : m_path(std::move(path)) {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // Stopped before the dialog is touched, so no later tick can answer a second time
                // while accept is still at work; answered() reads the same state.
                m_poll.stop();
                // Read before selectFile, which may take the dialog to the folder of the chosen
                // path and so hide where it had opened.
                m_directory = dialog->directory().absolutePath();
                dialog->selectFile(m_path);
                // As a person types it: selectFile leaves the name box alone once it has the
                // focus, and whether it has yet depends on how fast the dialog came up.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->setText(m_path);
                }
                // QFileDialog declares accept as protected, so the slot is called by name through
                // the meta-object.
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        m_poll.start(10);
    }
    // The folder the dialog showed when it was answered.
    QString directory() const { return m_directory; }
    // The timer runs from construction until the dialog is found, so a stopped timer means that an
    // answer was given.
    bool answered() const { return !m_poll.isActive(); }

private:
    QString m_path;
    QString m_directory;
    QTimer m_poll;
};

// The failures the application's exception hook received.
class HookedFailures {
public:
    // The handler is registered under this object's address, the same key the destructor clears it
    // with. Each exception is turned into a record at once, because the reference is good only
    // during the call while the tests look at the records later.
    HookedFailures() {
        setApplicationExceptionHandler(this, [this](QObject*, const std::exception& e) {
            records.push_back(captureException(e));
        });
    }
    // The handler holds a pointer to this object, so it must be gone before records is destroyed.
    ~HookedFailures() { clearApplicationExceptionHandler(this); }
    std::vector<TKVException> records;
};

// Relies on the window having a table view with the object name "grid"; a renamed view would give
// a null pointer here.
QHeaderView* header(TfrmONLINEUSERS& window) {
    return window.findChild<QTableView*>(QStringLiteral("grid"))->horizontalHeader();
}

// Reads through the view's own model, so the names come in the order the grid sorts them. Column 1
// is the model's column: dragging header sections changes only where it is drawn, so the index
// holds after a moveSection too.
QStringList firstNames(TfrmONLINEUSERS& window) {
    const QAbstractItemModel* model =
        window.findChild<QTableView*>(QStringLiteral("grid"))->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) {
        names << model->index(row, 1).data().toString();
    }
    return names;
}

// Gives each test a service with three users, an empty temporary folder and a fixed work area of
// 1600 by 1200, so positions such as 50,60 or 300,300 don't depend on the real screen. Standard
// paths are switched to Qt's test locations, which keeps the tests away from the user's own
// settings.
class ToolWindows : public ::testing::Test {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        TfrmKVCustomBaseForm::setWorkAreaProvider([] { return QRect(0, 0, 1600, 1200); });
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override {
        // The provider and the test mode are process-wide, so both are put back for the tests that
        // follow.
        TfrmKVCustomBaseForm::setWorkAreaProvider({});
        QStandardPaths::setTestModeEnabled(false);
    }
    // An online users window shown and bound to the users.
    std::unique_ptr<TfrmONLINEUSERS> usersWindow() {
        auto window = std::make_unique<TfrmONLINEUSERS>(service);
        window->show();
        // Waits until the first paint is over, so the tests change and compare a window that has
        // settled. EXPECT is used because the ASSERT macros return without a value, which a
        // function that returns a window can't do.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->firstPaint(); }));
        // Three columns come from the four fields. The logical indexes 0 to 2 in the tests count
        // on this.
        EXPECT_EQ(header(*window)->count(), 3);
        return window;
    }
    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // The windows are built on this service and are locals of the test bodies, so it outlives
    // them.
    UsersOnly service;
    QTemporaryDir folder;
};

// Changes column order, sorting, position and size in one window, saves them through the dialog
// and applies the file to a second window. The checks first look at each property and then compare
// the two captured layouts as a whole.
TEST_F(ToolWindows, AProfileCarriesAGridLayoutToAnotherWindow) {
    auto saved = usersWindow();
    // The sections then stand in the logical order 2, 0, 1, so visualIndex gives 1, 2 and 0 for
    // the logical columns 0, 1 and 2.
    header(*saved)->moveSection(2, 0); // "Last name" first
    saved->findChild<QTableView*>(QStringLiteral("grid"))->sortByColumn(1, Qt::AscendingOrder);
    saved->move(50, 60);
    saved->resize(400, 500);
    const QString path = file("users.prf");

    // Through the Profile Manager: "Save" asks for the file, saves, and closes with OK.
    TfrmProfileMgr manager(saved.get());
    manager.Target = saved.get();
    const FileDialogAnswer answer(path);
    // The click is queued because exec blocks: it fires once the manager's event loop runs. The
    // file dialog then opens inside that click, and the answer's timer closes it.
    QTimer::singleShot(0, manager.btnSAVEPROFILE, &QPushButton::click);
    EXPECT_EQ(manager.exec(), QDialog::Accepted);
    // The dialog must have opened in the profile folder, although the file is saved elsewhere.
    // profileFolder ends with a slash and absolutePath doesn't, so one is added.
    EXPECT_EQ(answer.directory() + u'/', TfrmProfileMgr::profileFolder());
    ASSERT_TRUE(QFile::exists(path));

    auto fresh = usersWindow();
    // If the two windows already agreed, the checks after applyProfile would pass even if it did
    // nothing.
    ASSERT_NE(firstNames(*fresh), firstNames(*saved)) << "the fresh window has its own layout";
    fresh->applyProfile(path);
    EXPECT_EQ(fresh->pos(), QPoint(50, 60));
    EXPECT_EQ(fresh->size(), QSize(400, 500));
    for (int logical = 0; logical < 3; ++logical) {
        EXPECT_EQ(header(*fresh)->visualIndex(logical), header(*saved)->visualIndex(logical));
    }
    EXPECT_EQ(header(*fresh)->logicalIndex(0), 2);
    EXPECT_EQ(firstNames(*fresh), QStringList({QStringLiteral("Anna"), QStringLiteral("Bert"),
                                               QStringLiteral("Cleo")}));
    EXPECT_EQ(captureWindowLayout(*fresh), captureWindowLayout(*saved));
}

// Refusal has to be all or nothing: after each bad file the window's layout must equal the one
// captured before the first. The message must name both the reason and the file.
TEST_F(ToolWindows, ProfilesThatDoNotFitAreRefusedAndChangeNothing) {
    auto window = usersWindow();
    // A real saved profile is the raw material for the cases, which damage its text in one place
    // each.
    window->saveProfile(file("users.prf"));
    QFile valid(file("users.prf"));
    ASSERT_TRUE(valid.open(QIODevice::ReadOnly));
    const QByteArray good = valid.readAll();
    TfrmDIRECTMSG messages(service);
    messages.saveProfile(file("messages.prf"));

    // Each file would move the window first if it were applied line by line.
    const QByteArray moved = QByteArray(good).replace("position=0,0", "position=300,300");
    const struct {
        const char* what;
        QByteArray bytes; // empty: the file as it is
        const char* name;
        const char* message;
    } cases[] = {
        {"another window's", {}, "messages.prf", "saved from a window of class TfrmDIRECTMSG"},
        {"cut short", moved.left(moved.indexOf("column=1") + 9), "cut.prf",
         "line 10: column needs 5 values"},
        {"a damaged last line", moved + "column=oops\n", "damaged.prf", "line 12:"},
        {"a grid this window lacks", moved + "\n[grid other]\nsort=none\n", "other.prf",
         "this window has no grid \"other\""},
        {"another caption", QByteArray(moved).replace(",First name", ",Given name"), "caption.prf",
         "column 2 of grid \"grid\" is \"First name\" here, \"Given name\""},
        {"a newer format", QByteArray(moved).replace("PROFILE 1", "PROFILE 2"), "newer.prf",
         "line 1: format 2"},
        {"not text",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01\0\0",
                    9),
         "binary.prf", "line 1:"},
        {"missing", {}, "missing.prf", "Cannot open file"},
    };
    const TGUIProfileLayout before = captureWindowLayout(*window);
    // replace changes nothing when it finds no match. Without this check the files might not
    // contain a move at all, and an unmoved window would prove nothing.
    ASSERT_TRUE(good.contains("position=0,0\n")) << good.toStdString();
    for (const auto& c : cases) {
        // Cases without bytes use what is on disk already: messages.prf was saved above, and
        // missing.prf is never written.
        if (!c.bytes.isEmpty()) {
            // The file lives only in this block, so it is flushed and closed before applyProfile
            // opens it.
            QFile out(file(c.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.bytes);
        }
        try {
            window->applyProfile(file(c.name));
            ADD_FAILURE() << c.what << " was applied";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.message)))
                << c.what << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(file(c.name))) << c.what;
        }
        // Stands after the try block, so the layout is compared whether the profile was refused or
        // wrongly applied.
        EXPECT_EQ(captureWindowLayout(*window), before) << c.what;
    }
}

TEST_F(ToolWindows, TheMessageWindowKeepsItsSelectedTab) {
    // Both windows need the same conversations before the profile can select one. Each message
    // from a new sender opens a tab, so peers 8 and 9 give tabs 0 and 1, named "Anna Baker" and
    // "Bert Cole" by the service.
    const auto converse = [](TfrmDIRECTMSG& window) {
        for (const int peer : {8, 9}) {
            TKVDirectMessage message;
            message.SenderID = peer;
            window.onNewConversation(nullptr, message);
        }
        return window.findChild<QTabBar*>(QStringLiteral("tcMESSAGEQS"));
    };
    TfrmDIRECTMSG saved(service);
    QTabBar* tabs = converse(saved);
    ASSERT_EQ(tabs->count(), 2);
    // The second tab is chosen because a new window starts on the first, as checked below; only
    // then does applying the profile make a visible difference.
    tabs->setCurrentIndex(1);
    saved.saveProfile(file("messages.prf"));
    saved.close();

    TfrmDIRECTMSG fresh(service);
    QTabBar* freshTabs = converse(fresh);
    EXPECT_EQ(freshTabs->currentIndex(), 0);
    fresh.applyProfile(file("messages.prf"));
    EXPECT_EQ(freshTabs->tabText(freshTabs->currentIndex()), QStringLiteral("Bert Cole"));
}

TEST_F(ToolWindows, ApplyKeepsTheManagerOpenAndAFailureReachesTheHook) {
    auto window = usersWindow();
    window->saveProfile(file("users.prf"));
    QFile::copy(file("users.prf"), file("moved.prf"));
    {
        // The block closes the file before the manager reads it. The text has a valid first line
        // and the right class but no position, so it fails for being incomplete and not for
        // belonging to another window.
        QFile damaged(file("damaged.prf"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("KVEBIZ-GUI-PROFILE 1\nclass=TfrmONLINEUSERS\n");
    }
    HookedFailures failures;
    TfrmProfileMgr manager(window.get());
    manager.Target = window.get();
    const FileDialogAnswer answer(file("damaged.prf"));
    // Runs inside the manager's exec, which is why it can capture locals by reference. Apply opens
    // the file dialog, the answer picks the damaged file, and the wait keeps events running until
    // the failure reaches the hook. Cancel then ends exec, hence the expected Rejected.
    QTimer::singleShot(0, &manager, [&] {
        manager.btnAPPLY->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !failures.records.empty(); }));
        EXPECT_TRUE(manager.isVisible()) << "Apply leaves the dialog open";
        manager.btnCancel->click();
    });
    EXPECT_EQ(manager.exec(), QDialog::Rejected);
    // Exactly one record: the same failure must not be reported twice.
    ASSERT_EQ(failures.records.size(), 1U);
    EXPECT_EQ(failures.records[0].ExceptionClass, QStringLiteral("EGUIProfileError"));
    EXPECT_TRUE(
        failures.records[0].Message.contains(QStringLiteral("the window's position is missing")));
}

TEST_F(ToolWindows, TheProfileManagerCommandOpensItForTheWindow) {
    // Declared before the window that is given its host, so the window is destroyed first and
    // never holds a pointer to a host that is gone.
    TToolWindows windows(service);
    auto window = usersWindow();
    window->setToolWindowHost(&windows.host());
    TfrmProfileMgr* shown = nullptr;
    // systemCommand opens the dialog modally and returns when it closes, so the checks and the
    // closing click have to be queued beforehand.
    QTimer::singleShot(0, window.get(), [&] {
        shown = qobject_cast<TfrmProfileMgr*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->Target, static_cast<IGUIProfileTarget*>(window.get()));
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Profile Manager"));
        for (QPushButton* button :
             {shown->btnSAVEPROFILE, shown->btnAPPLY, shown->btnOK, shown->btnCancel}) {
            EXPECT_EQ(button->accessibleName(), button->text());
        }
        shown->btnOK->click();
    });
    EXPECT_TRUE(window->systemCommand(TfrmKVCustomBaseForm::kSysCommandProfileManager));
    // Shows that the queued checks ran. The pointer is only compared with null, as the dialog may
    // no longer exist.
    EXPECT_NE(shown, nullptr);
}

TEST(GUIProfileStore, HoldsTwoOpenEmptyListsOfProfiles) {
    TdmGUIProfile store;
    // Both lists must have the same five fields and accept a row; the loop puts each through the
    // same checks.
    for (dataset::ClientDataSet* list : {&store.cdsGUIPROFILES, &store.cdsPRIVATEPROFILES}) {
        EXPECT_TRUE(list->isActive());
        EXPECT_TRUE(list->isEmpty());
        ASSERT_EQ(list->fieldCount(), 5);
        EXPECT_EQ(list->fieldDef(1), FieldDef::text(QStringLiteral("fldPROFILEID"), 38));
        EXPECT_EQ(list->fieldDef(4), FieldDef::blob(QStringLiteral("fldGUI")));
        list->append();
        // A GUID in braces takes 38 characters, 36 for the GUID and 2 for the braces, and so fills
        // the field's width exactly.
        list->fieldByName(u"fldPROFILEID")
            .setValue(QStringLiteral("{E7B15453-9F78-42EB-A8FB-CA0E7A77C047}"));
        list->post();
        EXPECT_EQ(list->recordCount(), 1);
    }
    EXPECT_EQ(guiServiceContract().soapAction(QStringLiteral("readComponent")),
              QStringLiteral("urn:GUIServiceIntf-IGUIService#readComponent"));
}

// The viewer's section captions, top to bottom.
QStringList captions(const TRunningProcessesForm& viewer) {
    return {viewer.lblProcesses->text(), viewer.lblThreads->text(), viewer.lblHeaps->text(),
            viewer.lblBlocks->text()};
}

// Finds the first row with the caption in column 0 and returns the text beside it. A missing row
// is recorded as a failure and not just returned as an empty string, so a test that expects an
// empty value can't pass because the row is absent.
QString detail(const QTableWidget* table, const char* caption) {
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == QLatin1String(caption)) {
            return table->item(row, 1)->text();
        }
    }
    ADD_FAILURE() << "no row " << caption;
    return {};
}

// Walks the whole tree, children included, where topLevelItemCount would count just the roots. The
// cast is there because Qt's iterator takes a non-const tree; nothing is changed.
int countNodes(const QTreeWidget* tree) {
    int count = 0;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) {
        ++count;
    }
    return count;
}

TEST_F(ToolWindows, TheSystemViewerShowsThisProcessAfterRefresh) {
    TToolWindows windows(service);
    TfrmKVCustomBaseForm form;
    form.setToolWindowHost(&windows.host());
    EXPECT_TRUE(form.systemCommand(TfrmKVCustomBaseForm::kSysCommandSystemViewer));
    TRunningProcessesForm* viewer = windows.runningProcessesWindow();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("System viewer"));
    EXPECT_TRUE(viewer->windowFlags() & Qt::WindowStaysOnTopHint);
    // A second command must bring back the same viewer and not build another.
    EXPECT_TRUE(form.systemCommand(TfrmKVCustomBaseForm::kSysCommandSystemViewer));
    EXPECT_EQ(windows.runningProcessesWindow(), viewer) << "one viewer, shown again";

    EXPECT_EQ(viewer->ProcessList->topLevelItemCount(), 0) << "empty until Refresh";
    EXPECT_EQ(captions(*viewer),
              QStringList({QStringLiteral("Processes"), QStringLiteral("Process threads"),
                           QStringLiteral("Process heaps"), QStringLiteral("Heap blocks")}));

    // This click is the Refresh: the list was empty before it and holds the machine's processes
    // after it.
    QTest::mouseClick(viewer->Button1, Qt::LeftButton);
    const int nodes = countNodes(viewer->ProcessList);
    ASSERT_GT(nodes, 1);
    EXPECT_EQ(viewer->lblProcesses->text(), QStringLiteral("Processes (%1)").arg(nodes));

    // This test program, found by its caption and chosen.
    const QString self = QCoreApplication::applicationFilePath().section(u'/', -1);
    // The search is recursive because this program may sit below its parent process in the tree
    // and not at the top level.
    const auto candidates =
        viewer->ProcessList->findItems(self, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(candidates.isEmpty());
    // Several processes can share the program's name, so each candidate is selected until the
    // details show this process's id. If none does, the last one stays selected and the check
    // after the loop fails.
    for (QTreeWidgetItem* item : candidates) {
        viewer->ProcessList->setCurrentItem(item);
        if (detail(viewer->ProcessParams, "Process ID") == QString::number(::getpid())) {
            break;
        }
    }
    EXPECT_EQ(detail(viewer->ProcessParams, "Process ID"), QString::number(::getpid()));
    EXPECT_EQ(detail(viewer->ProcessParams, "Parent process ID"), QString::number(::getppid()));
    EXPECT_EQ(detail(viewer->ProcessParams, "Path"), QCoreApplication::applicationDirPath() + u'/');
    const int threads = viewer->ThreadList->count();
    ASSERT_GT(threads, 0);
    EXPECT_EQ(viewer->lblThreads->text(), QStringLiteral("Process threads (%1)").arg(threads));
    // On Linux a process's main thread has the process id as its thread id, and the viewer lists
    // it first.
    EXPECT_EQ(viewer->ThreadList->item(0)->text(), QString::number(::getpid()));
    // The row is there before a thread is chosen, with an empty value; detail would report a
    // missing row.
    EXPECT_EQ(detail(viewer->ThreadParams, "Priority delta"), QString()) << "none chosen yet";
    viewer->ThreadList->setCurrentRow(0);
    EXPECT_FALSE(detail(viewer->ThreadParams, "Priority delta").isEmpty());
    const int heaps = viewer->HeapList->count();
    ASSERT_GT(heaps, 0);
    EXPECT_EQ(viewer->lblHeaps->text(), QStringLiteral("Process heaps (%1)").arg(heaps));
    EXPECT_EQ(viewer->lblBlocks->text(), QStringLiteral("Heap blocks"));

    // The first heap region whose pages can be walked: its first block starts where it does.
    int walked = -1;
    // Some regions can't be walked and give no blocks, so rows are selected in turn until one
    // does. The loop stops there, which leaves that region selected for the checks below.
    for (int row = 0; row < heaps && walked < 0; ++row) {
        viewer->HeapList->setCurrentRow(row);
        if (viewer->BlockList->count() > 0) {
            walked = row;
        }
    }
    ASSERT_GE(walked, 0);
    EXPECT_TRUE(QStringList({QStringLiteral("YES"), QStringLiteral("NO")})
                    .contains(detail(viewer->HeapParams, "DEFAULT")));
    EXPECT_EQ(viewer->lblBlocks->text(),
              QStringLiteral("Heap blocks (%1)").arg(viewer->BlockList->count()));
    viewer->BlockList->setCurrentRow(0);
    EXPECT_EQ(detail(viewer->BlockParams, "Linear address"),
              viewer->HeapList->item(walked)->text());
    EXPECT_TRUE(
        QStringList({QStringLiteral("FIXED"), QStringLiteral("FREE"), QStringLiteral("MOVEABLE")})
            .contains(detail(viewer->BlockParams, "Flags")));

    // Kept beside the test program for a person to look at.
    viewer->grab().save(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/system-viewer.png"));

    // Choosing another process lists its own regions and no blocks of the last one.
    viewer->ProcessList->setCurrentItem(viewer->ProcessList->topLevelItem(0));
    // The caption loses its count when the block list is cleared, and the detail rows stay but
    // with empty values.
    EXPECT_EQ(viewer->lblBlocks->text(), QStringLiteral("Heap blocks"));
    EXPECT_EQ(detail(viewer->BlockParams, "Flags"), QString());

    QTest::mouseClick(viewer->ExitBtn, Qt::LeftButton);
    EXPECT_FALSE(viewer->isVisible());
}

} // namespace
} // namespace kv

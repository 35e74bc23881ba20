// The login, options and about dialogs on Qt's offscreen platform.
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "os/IniFile.h"
#include "os/ProtectedData.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"
#include "ui/DialogQuestions.h"
#include "ui/FKVException.h"
#include "ui/dialogs/FKVEBizClientOptions.h"
#include "ui/dialogs/FKVEbizClientAbout.h"
#include "ui/dialogs/FLogin.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace kv {
namespace {

using test::TestEnvironment;
using test::waitUntil;

// Finds a control by its object name. A missing one is recorded as a failure and returned as null,
// since ASSERT cannot be used in a function with a result.
template <typename T> T* part(QWidget* dialog, const char* name) {
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Runs act on the next modal window of type T once it is up and active; a window act leaves open is
// rejected, so a failed expectation never leaves a test waiting.
template <typename T> void whenShown(std::function<void(T*)> act) {
    // On the heap, because this function returns before the window opens. Call it first and open
    // the dialog afterwards: the dialog's own event loop then drives the timer.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // The cast gives null for a modal window of another type, so a nested call can wait for a
        // second dialog while the first is still open.
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        // Keys go where the focus is only once the window is active.
        if (window == nullptr || !window->isVisible() || !window->isActiveWindow()) {
            return;
        }
        // Stopped before act runs: act may itself run events, and a timer still ticking would call
        // it a second time.
        poll->stop();
        poll->deleteLater();
        act(window);
        if (window->isVisible()) {
            window->reject();
        }
    });
    poll->start(5);
}

// --- Login ---------------------------------------------------------------------------------

struct LoginCase {
    const char* user;
    const char* password;
    // True presses OK, false presses Cancel.
    bool confirm;
};

// Each case shows a session, types new values over it and closes the dialog; the session may
// change only when OK was pressed.
TEST(LoginDialog, ShowsTheSessionAndWritesBackOnlyOnOK) {
    // An empty session confirmed, a filled one confirmed, and a filled one cancelled.
    const LoginCase cases[] = {{"", "", true}, {"ida", "typed before", true}, {"ida", "x", false}};
    for (const LoginCase& c : cases) {
        TKVSessionInfo session;
        session.UserName = QString::fromUtf8(c.user);
        session.Pwd = QString::fromUtf8(c.password);
        // A marker in a field the dialog has no box for; it must survive OK and Cancel alike.
        session.SessionID = QStringLiteral("untouched");
        QString shownUser;
        QString shownPassword;
        QString displayed;
        whenShown<TfrmLogin>([&](TfrmLogin* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Platform Login"));
            auto* user = part<QLineEdit>(dialog, "edUserName");
            auto* password = part<QLineEdit>(dialog, "edPassword");
            shownUser = user->text();
            shownPassword = password->text();
            // What the box paints, as opposed to text(), which returns the real password even when
            // masked.
            displayed = password->displayText();
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            user->setText(QStringLiteral("jan"));
            password->setText(QStringLiteral("new secret"));
            part<QPushButton>(dialog, c.confirm ? "btnOK" : "btnCancel")->click();
        });
        EXPECT_EQ(showLoginDialog(session), c.confirm);

        EXPECT_EQ(shownUser, QString::fromUtf8(c.user));
        EXPECT_EQ(shownPassword, QString::fromUtf8(c.password));
        // The first condition is needed for the empty case, because every string contains the
        // empty one and the check would fail there.
        EXPECT_FALSE(!shownPassword.isEmpty() && displayed.contains(shownPassword));
        EXPECT_EQ(session.UserName, c.confirm ? QStringLiteral("jan") : QString::fromUtf8(c.user));
        EXPECT_EQ(session.Pwd,
                  c.confirm ? QStringLiteral("new secret") : QString::fromUtf8(c.password));
        EXPECT_EQ(session.SessionID, QStringLiteral("untouched"));
    }
}

// Goes through the dialog with the keyboard alone: name, Return, password, keypad Enter.
TEST(LoginDialog, EnterInTheUserBoxMovesToThePasswordAndEnterThereLogsIn) {
    TKVSessionInfo session;
    QString afterFirstEnter; // the focused box's name: the box goes with the dialog
    bool stillOpen = false;
    // Starts as true, so that the expectation below fails if the action never reached the check.
    bool strayReleaseMoved = true;
    whenShown<TfrmLogin>([&](TfrmLogin* dialog) {
        auto* user = part<QLineEdit>(dialog, "edUserName");
        user->setFocus();
        // The release of the Enter that opened the dialog arrives without its press.
        QTest::keyRelease(user, Qt::Key_Return);
        strayReleaseMoved = QApplication::focusWidget() != user;
        QTest::keyClicks(user, QStringLiteral("ida"));
        QTest::keyClick(user, Qt::Key_Return);
        QWidget* focused = QApplication::focusWidget();
        // ASSERT leaves only this action. The dialog is still open then, so whenShown() rejects it
        // and the test fails on the dialog's result.
        ASSERT_NE(focused, nullptr);
        afterFirstEnter = focused->objectName();
        stillOpen = dialog->isVisible();
        // Typed into whatever has the focus, not into a box looked up by name, so the password
        // ends up in the session only if the focus really moved.
        QTest::keyClicks(focused, QStringLiteral("pw"));
        QTest::keyClick(focused, Qt::Key_Enter, Qt::KeypadModifier);
    });
    ASSERT_TRUE(showLoginDialog(session));
    EXPECT_FALSE(strayReleaseMoved);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(afterFirstEnter, QStringLiteral("edPassword"));
    EXPECT_EQ(session.UserName, QStringLiteral("ida"));
    EXPECT_EQ(session.Pwd, QStringLiteral("pw"));
}

// Gives the dialog a parent bar at the top left, far from the middle of the screen, so that
// centring on the parent would show.
TEST(LoginDialog, IsCentredOnTheScreenNotOverTheBarThatOpensIt) {
    QWidget bar;
    bar.setGeometry(0, 0, 400, 24);
    bar.show();
    TKVSessionInfo session;
    QPoint centre;
    // Reads the position and leaves the window open; whenShown() then rejects it, hence the false
    // result below.
    whenShown<TfrmLogin>([&](TfrmLogin* dialog) { centre = dialog->frameGeometry().center(); });
    EXPECT_FALSE(showLoginDialog(session, &bar));
    const QPoint screenCentre = bar.screen()->availableGeometry().center();
    // Adds the horizontal and vertical distances: 3 and 5 pixels off still pass, 5 and 5 do not.
    // The slack leaves room for rounding and the frame.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 8)
        << centre.x() << "," << centre.y() << " vs " << screenCentre.x() << "," << screenCentre.y();
}

// The typed "x" must be dropped, leaving the session's name as it was.
TEST(LoginDialog, EscapeCancels) {
    TKVSessionInfo session;
    session.UserName = QStringLiteral("ida");
    whenShown<TfrmLogin>([](TfrmLogin* dialog) {
        auto* user = part<QLineEdit>(dialog, "edUserName");
        QTest::keyClicks(user, QStringLiteral("x"));
        QTest::keyClick(user, Qt::Key_Escape);
    });
    EXPECT_FALSE(showLoginDialog(session));
    EXPECT_EQ(session.UserName, QStringLiteral("ida"));
}

// --- Options -------------------------------------------------------------------------------

class Questions : public IUserQuestions {
public:
    // The reply to every question, yes unless a test changes it.
    bool answer = true;
    // Collects questions and plain messages alike, in the order they came.
    QStringList asked;
    bool askYesNo(QuestionKind, const QString& text) override {
        asked << text;
        return answer;
    }
    void inform(const QString& text) override { asked << text; }
};

// Gives each test a kernel whose settings come from a file with known values, so a test can
// compare the dialog, the kernel's settings and the file on disk.
class OptionsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the kernel is built, so that it starts with these values.
        env.writeFile(QStringLiteral("bin/kvebizcc.set"), settingsFile());
        kernel = std::make_unique<TdmEBIZKERNEL>(env.host());
        kernel->setUserQuestions(&questions);
        // Makes the options dialog the kernel's settings editor; editSettings() and
        // askConnectionSettings() open it in the tests below.
        installSettingsEditor(*kernel);
    }
    // The values differ from those the tests enter. The proxy password is in plain text, clean-up
    // is off, and there is no object folder and no mapping, so the tests also cover how a load
    // treats these.
    QByteArray settingsFile() const {
        return "[soap]\r\ndomain=https://start.example\r\nserver=start.dll\r\n"
               "interface=IStart\r\nobjects=/start/doc\r\nscripts=/start/SOAP/\r\n"
               "target=" +
               env.path(QStringLiteral("downloads/start/")).toUtf8() +
               "\r\nproxy=proxy.start:3128\r\nproxyusername=puser\r\n"
               "proxypassword=plain secret\r\nproxybypass=localhost\r\nuseproxy=1\r\n"
               "proxyauth=0\r\ncleanapps=0\r\ncheckupdates=1\r\nautostart=0\r\n"
               "autoloadhelp=1\r\n";
    }
    // Loads the file anew on each call, so it sees what was saved and not what the kernel holds.
    // The fallback text tells a missing key from an empty value.
    QString stored(const char* key) const {
        return IniFile::load(env.settingsFile())
            .readString(QStringLiteral("soap"), QString::fromLatin1(key),
                        QStringLiteral("<missing>"));
    }

    // The environment and the questions are declared before the kernel that uses them, so they are
    // destroyed after it.
    TestEnvironment env;
    Questions questions;
    std::unique_ptr<TdmEBIZKERNEL> kernel;
};

// One row follows a setting from file to control, through the user's entry and back to the file.
// The last column is separate because saving may change what was entered: "downloads/new" is
// stored as "downloads/new/".
struct ControlCase {
    const char* control;
    QString loaded;  // what the control shows ("1"/"0" for check boxes)
    QString entered; // what the user makes of it
    const char* key;
    QString stored; // what the file holds afterwards
};

// Goes through the whole dialog in one pass, so that a control wired to the wrong setting shows up
// as a wrong value under some key.
TEST_F(OptionsDialog, EveryControlShowsItsSettingAndOKSavesWhatWasEntered) {
    const QString downloads = env.path(QStringLiteral("downloads/"));
    // In three rows the stored value is not the entered one: the download folder gains its
    // separator, the object folder returns to its default, and clean-up is turned on again.
    const ControlCase cases[] = {
        {"edDomain", QStringLiteral("https://start.example"), QStringLiteral("https://new.example"),
         "domain", QStringLiteral("https://new.example")},
        {"chkAUTOUPDATE", QStringLiteral("1"), QStringLiteral("0"), "checkupdates",
         QStringLiteral("0")},
        {"chkAutoStart", QStringLiteral("0"), QStringLiteral("1"), "autostart",
         QStringLiteral("1")},
        {"chkAutoLoadHelp", QStringLiteral("1"), QStringLiteral("0"), "autoloadhelp",
         QStringLiteral("0")},
        {"chkUSEPROXY", QStringLiteral("1"), QStringLiteral("0"), "useproxy", QStringLiteral("0")},
        {"edProxyAddress", QStringLiteral("proxy.start:3128"), QStringLiteral("proxy.new:8080"),
         "proxy", QStringLiteral("proxy.new:8080")},
        {"edProxyByPass", QStringLiteral("localhost"), QStringLiteral("*.lan"), "proxybypass",
         QStringLiteral("*.lan")},
        {"chkProxyAuthentication", QStringLiteral("0"), QStringLiteral("1"), "proxyauth",
         QStringLiteral("1")},
        {"edProxyUserName", QStringLiteral("puser"), QStringLiteral("nuser"), "proxyusername",
         QStringLiteral("nuser")},
        {"edDownloadFolder", downloads + QStringLiteral("start/"),
         downloads + QStringLiteral("new"), "target", downloads + QStringLiteral("new/")},
        {"edObjectFolder", env.path(QStringLiteral("tmp/obj/")),
         env.path(QStringLiteral("elsewhere")), "objfolder",
         TKVEBizClientSettings::kDefaultObjectFolder},
        // Every load turns clean-up on, and the kernel saves once more after the dialog did.
        {"chkCleanupAfterUse", QStringLiteral("1"), QStringLiteral("0"), "cleanapps",
         QStringLiteral("1")},
        {"edScriptsLoc", QStringLiteral("/start/SOAP/"), QStringLiteral("/new/SOAP/"), "scripts",
         QStringLiteral("/new/SOAP/")},
        {"edSOAPServer", QStringLiteral("start.dll"), QStringLiteral("new.dll"), "server",
         QStringLiteral("new.dll")},
        {"edSOAPInterface", QStringLiteral("IStart"), QStringLiteral("INew"), "interface",
         QStringLiteral("INew")},
        {"edOBJECTSPath", QStringLiteral("/start/doc"), QStringLiteral("/new/doc"), "objects",
         QStringLiteral("/new/doc")},
    };
    QString shownPassword;
    QString shownMappings;
    bool passwordMasked = false;
    whenShown<TfrmKVEBizClientOptions>([&](TfrmKVEBizClientOptions* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("E-Business Agent Options"));
        for (const ControlCase& c : cases) {
            // Looked up without an expectation, because the name may belong to a check box. If it
            // is neither, part() in the next branch reports it.
            if (auto* box = dialog->findChild<QLineEdit*>(QString::fromLatin1(c.control))) {
                EXPECT_EQ(box->text(), c.loaded) << c.control;
                box->setText(c.entered);
            } else if (auto* check = part<QCheckBox>(dialog, c.control)) {
                EXPECT_EQ(check->isChecked(), c.loaded == QStringLiteral("1")) << c.control;
                check->setChecked(c.entered == QStringLiteral("1"));
            }
        }
        auto* password = part<QLineEdit>(dialog, "edProxyPassword");
        shownPassword = password->text();
        passwordMasked = password->echoMode() == QLineEdit::Password;
        password->setText(QStringLiteral("new secret"));
        auto* mappings = part<QPlainTextEdit>(dialog, "mmoMappings");
        shownMappings = mappings->toPlainText();
        // The text ends in a line break, which must not become an empty third mapping.
        mappings->setPlainText(
            QStringLiteral("host.example=test.example\nold.example=new.example\n"));
        part<QPushButton>(dialog, "btnOK")->click();
    });
    // Returns once the dialog is closed; the action above has run by then, and its results can be
    // checked.
    kernel->editSettings();

    EXPECT_EQ(shownPassword, QStringLiteral("plain secret"));
    EXPECT_TRUE(passwordMasked);
    // The file holds no mappings, so the box starts empty.
    EXPECT_EQ(shownMappings, QString());
    for (const ControlCase& c : cases) {
        EXPECT_EQ(stored(c.key), c.stored) << c.key;
    }
    // The password only in its protected form.
    EXPECT_TRUE(ProtectedData::isProtected(stored("proxypassword")));
    // Searches the whole file, not just the one key, for the plain password.
    EXPECT_FALSE(env.readFile(QStringLiteral("bin/kvebizcc.set")).contains("new secret"));
    const TKVEBizClientSettings& s = kernel->getSettings();
    EXPECT_EQ(s.ProxyPassword, QStringLiteral("new secret"));
    EXPECT_EQ(s.URLMappings, QStringList({QStringLiteral("host.example=test.example"),
                                          QStringLiteral("old.example=new.example")}));
    EXPECT_EQ(s.DownloadFolder(), downloads + QStringLiteral("new/"));
    // The folder typed into the box does not take effect: the setting is still the one the dialog
    // first showed.
    EXPECT_EQ(s.ObjectFolder(), env.path(QStringLiteral("tmp/obj/")));
}

// Enters the folder once without and once with the separator; both must be stored as
// "downloads/a/", neither bare nor doubled.
TEST_F(OptionsDialog, AFolderGetsExactlyOneSeparatorAtItsEnd) {
    for (const QString& typed :
         {env.path(QStringLiteral("downloads/a")), env.path(QStringLiteral("downloads/a/"))}) {
        whenShown<TfrmKVEBizClientOptions>([&](TfrmKVEBizClientOptions* dialog) {
            part<QLineEdit>(dialog, "edDownloadFolder")->setText(typed);
            part<QPushButton>(dialog, "btnOK")->click();
        });
        kernel->editSettings();
        EXPECT_EQ(stored("target"), env.path(QStringLiteral("downloads/a/")));
    }
}

// Uses the dialog without opening it: loadFrom() fills the boxes and writeTo() copies them back
// into the settings.
TEST_F(OptionsDialog, TheMappingsBoxReplacesTheMappingsInItsOrder) {
    TKVEBizClientSettings& s = kernel->getSettings();
    s.URLMappings = {QStringLiteral("gone.example=x.example")};
    TfrmKVEBizClientOptions dialog;
    dialog.loadFrom(s);
    auto* mappings = part<QPlainTextEdit>(&dialog, "mmoMappings");
    EXPECT_EQ(mappings->toPlainText(), QStringLiteral("gone.example=x.example"));
    // Entered with a carriage return in the line break and with b before a, so the result shows
    // that no stray character stays on a line and that nothing is sorted.
    mappings->setPlainText(QStringLiteral("b.example=c.example\r\na.example=d.example"));
    dialog.writeTo(s);
    EXPECT_EQ(s.URLMappings, QStringList({QStringLiteral("b.example=c.example"),
                                          QStringLiteral("a.example=d.example")}));
    mappings->clear();
    // An emptied box clears the list; the two earlier mappings must not stay behind.
    dialog.writeTo(s);
    EXPECT_TRUE(s.URLMappings.isEmpty());
}

// The recorded answer is yes, so the question leads to the dialog, where the changes are then
// dropped with Escape.
TEST_F(OptionsDialog, YesToTheConnectionQuestionOpensItAndCancelChangesNothing) {
    // The whole file is kept, because a cancelled dialog should not even rewrite it in another
    // form.
    const QByteArray before = env.readFile(QStringLiteral("bin/kvebizcc.set"));
    const QString domain = kernel->getSettings().Domain;
    bool shown = false;
    whenShown<TfrmKVEBizClientOptions>([&](TfrmKVEBizClientOptions* dialog) {
        shown = true;
        part<QLineEdit>(dialog, "edDomain")->setText(QStringLiteral("https://changed.example"));
        part<QCheckBox>(dialog, "chkAutoStart")->setChecked(true);
        QTest::keyClick(part<QLineEdit>(dialog, "edDomain"), Qt::Key_Escape);
    });
    kernel->askConnectionSettings(QStringLiteral("Host not found"));
    EXPECT_TRUE(shown);
    // One question and nothing more: cancelling brings up no further message.
    EXPECT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(env.readFile(QStringLiteral("bin/kvebizcc.set")), before);
    EXPECT_EQ(kernel->getSettings().Domain, domain);
    EXPECT_FALSE(kernel->getSettings().AutoStart);
}

// The page depends on both the key combination and the control that has the focus, so the test
// tries a wrong control, the right one, and then a key that hides the page again.
TEST_F(OptionsDialog, TheHiddenPageAppearsForItsKeysOnCancelOnly) {
    TfrmKVEBizClientOptions dialog;
    dialog.show();
    auto* tabs = part<QTabWidget>(&dialog, "pcSettings");
    auto* hidden = part<QWidget>(&dialog, "tsHidden");
    auto* repository = part<QGroupBox>(&dialog, "gbAppletRepository");
    auto* cancel = part<QPushButton>(&dialog, "btnCancel");
    // Asks the tab widget itself, so the dialog's own isHiddenPageVisible() is checked against
    // what the user sees.
    const auto pageShown = [&] {
        return tabs->isTabVisible(tabs->indexOf(hidden));
    };
    EXPECT_FALSE(pageShown());
    EXPECT_FALSE(dialog.isHiddenPageVisible());
    // isHidden() is used because a widget on a tab that is not current counts as not visible even
    // when nobody has hidden it.
    EXPECT_TRUE(repository->isHidden());
    EXPECT_EQ(tabs->currentIndex(), 0);

    // The combination elsewhere does nothing.
    QTest::keyClick(part<QLineEdit>(&dialog, "edDomain"), Qt::Key_H,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(pageShown());

    // Taken from the dialog's constant, so the test follows if the combination is changed.
    const QKeyCombination keys = TfrmKVEBizClientOptions::kHiddenPageKeys;
    QTest::keyClick(cancel, keys.key(), keys.keyboardModifiers());
    EXPECT_TRUE(pageShown());
    EXPECT_TRUE(dialog.isHiddenPageVisible());
    EXPECT_FALSE(repository->isHidden());
    EXPECT_EQ(tabs->currentWidget(), hidden);
    EXPECT_TRUE(dialog.isVisible()) << "the keys do not close the dialog";

    // H without modifiers on the same button hides the page and the group again.
    QTest::keyClick(cancel, Qt::Key_H);
    EXPECT_FALSE(pageShown());
    EXPECT_TRUE(repository->isHidden());
}

TEST_F(OptionsDialog, TheBrowseButtonPutsTheChosenFolderIntoTheBox) {
    const QString chosen = env.path(QStringLiteral("downloads/picked"));
    // The folder has to exist before the file dialog can be pointed at it.
    ASSERT_TRUE(QDir().mkpath(chosen));
    TfrmKVEBizClientOptions dialog;
    dialog.loadFrom(kernel->getSettings());
    dialog.show();
    QString caption;
    whenShown<QFileDialog>([&](QFileDialog* files) {
        caption = files->windowTitle();
        files->setDirectory(chosen);
        // accept() is protected in QFileDialog but public in QDialog, so the call goes through the
        // base class.
        static_cast<QDialog*>(files)->accept(); // QFileDialog hides it
    });
    part<QPushButton>(&dialog, "btnBrowseDownloadFolder")->click();
    EXPECT_EQ(caption, QStringLiteral("Select the folder where to store the EAN Pri/Cat File"));
    // The box holds the folder as chosen, without a separator at the end; that is added when the
    // settings are saved.
    EXPECT_EQ(part<QLineEdit>(&dialog, "edDownloadFolder")->text(), chosen);

    // Cancelling the folder dialog keeps what the box held.
    whenShown<QFileDialog>([](QFileDialog* files) { files->reject(); });
    part<QPushButton>(&dialog, "btnBrowseObjectFolder")->click();
    // The object folder's box still shows what loadFrom() put there.
    EXPECT_EQ(part<QLineEdit>(&dialog, "edObjectFolder")->text(),
              kernel->getSettings().ObjectFolder());
}

// --- About ---------------------------------------------------------------------------------

TEST(AboutWindow, NamesTheProductAndVersionAndClosesWithOK) {
    QStringList lines;
    QString caption;
    whenShown<TfrmKVEbizClientAbout>([&](TfrmKVEbizClientAbout* about) {
        caption = about->windowTitle();
        lines = part<QLabel>(about, "Label1")->text().split(u'\n');
        EXPECT_FALSE(part<QPlainTextEdit>(about, "mmoText")->toPlainText().isEmpty());
        part<QPushButton>(about, "btnOK")->click();
    });
    EXPECT_TRUE(showAbout());
    EXPECT_EQ(caption, QStringLiteral("About KORVAN"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("KORVAN E-Business Agent"));
    // The blank at the end belongs to the expected text.
    EXPECT_EQ(lines[1], QStringLiteral("Version 2.0 "));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Copyright")));

    // Closing the window without OK gives false, whereas the button above gave true.
    whenShown<TfrmKVEbizClientAbout>([](TfrmKVEbizClientAbout* about) { about->close(); });
    EXPECT_FALSE(showAbout());
}

// Raises an error from inside a modal window and checks that its dialog opens above that window
// without closing it.
TEST(AboutWindow, DoubleClickingTheVersionLabelOpensTheErrorDialogOnTop) {
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    // Answers with real dialogs instead of recording the texts, so there is an error window to
    // find.
    DialogQuestions questions;
    kernel.setUserQuestions(&questions);

    QString errorCaption;
    QString errorMessage;
    bool aboutStillOpen = false;
    whenShown<TfrmKVEbizClientAbout>([&](TfrmKVEbizClientAbout* about) {
        // Set up before the double-click, while the about window is the active modal one; its
        // timer skips that window by type and waits for the error dialog.
        whenShown<TfrmKVException>([&](TfrmKVException* error) {
            errorCaption = error->windowTitle();
            errorMessage = part<QPlainTextEdit>(error, "mmoMESSAGE")->toPlainText();
            // Read while the error dialog is still up, since that is the moment the two windows
            // have to exist together.
            aboutStillOpen = about->isVisible();
            part<QPushButton>(error, "btnOK")->click();
        });
        QTest::mouseDClick(part<QLabel>(about, "Label1"), Qt::LeftButton);
        // The failure is handled once the event that raised it has returned.
        EXPECT_TRUE(waitUntil([&] { return !errorCaption.isEmpty(); }, 30000));
        // Closes the about window as OK would, so showAbout() returns true.
        about->accept();
    });
    EXPECT_TRUE(showAbout());
    EXPECT_EQ(errorCaption, QStringLiteral("Debugging Assistant - Exception"));
    EXPECT_EQ(errorMessage, QStringLiteral("You have double clicked the label!!!"));
    EXPECT_TRUE(aboutStillOpen);
}

} // namespace
} // namespace kv

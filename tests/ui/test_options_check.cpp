// The options dialog's "Test connection" against the reference platform, on Qt's offscreen
// platform.
#include "kernel/KVEBizClientSettings.h"
#include "os/ProtectedData.h"
#include "server/PlatformFixture.h"
#include "support/Wait.h"
#include "ui/dialogs/ConnectionTestPanel.h"
#include "ui/dialogs/FKVEBizClientOptions.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

const QString kPassword = QStringLiteral("eva-Secret=3");

// Looks the child up by object name and type, at any depth. A miss only records a failure and
// returns null, because EXPECT does not stop the test, so keep a check before using a stored
// pointer.
template <typename T> T* part(QWidget* dialog, const char* name) {
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Gives each test an account on the platform and settings loaded from a file that names an
// unreachable host. A test then serves the platform and types its address into the dialog, so a
// check that succeeds can only have used the typed value.
class OptionsConnectionTest : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("eva"), kPassword);
        secrets << kPassword;
        // Saved settings that lead nowhere: the test must use what is typed in the dialog.
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=http://no-such-host.invalid\n");
        settings = std::make_unique<TKVEBizClientSettings>(
            session, agentEnv.path(QStringLiteral("bin/")), agentEnv.host().downloadFolder,
            agentEnv.host().tempFolder);
        settings->load(agentEnv.settingsFile(), ProtectedData(agentEnv.host().keyFile));
    }

    TestEnvironment agentEnv;
    TKVSessionInfo session;
    // Built from session and agentEnv, so it is declared after them: members are destroyed in
    // reverse order and this one goes first.
    std::unique_ptr<TKVEBizClientSettings> settings;
};

TEST_F(OptionsConnectionTest, TheButtonRunsTheCheckWithTheEnteredValuesAndShowsTheReport) {
    ASSERT_TRUE(serve());
    TfrmKVEBizClientOptions dialog;
    dialog.loadFrom(*settings);
    dialog.setConnectionTestContext(
        {agentEnv.settingsFile(), {}, QStringLiteral("eva"), kPassword});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    auto* user = part<QLineEdit>(&dialog, "edTestUserName");
    auto* password = part<QLineEdit>(&dialog, "edTestPassword");
    auto* button = part<QPushButton>(&dialog, "btnTestConnection");
    auto* report = part<QPlainTextEdit>(&dialog, "mmoConnectionReport");
    auto* panel = part<ConnectionTestPanel>(&dialog, "gbConnectionTest");
    // Fatal, unlike the checks inside part(): the pointers are dereferenced from here on.
    ASSERT_TRUE(user && password && button && report && panel);
    EXPECT_EQ(user->text(), QStringLiteral("eva"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Test connection"));
    EXPECT_FALSE(report->accessibleName().isEmpty());
    EXPECT_TRUE(report->isReadOnly());

    part<QLineEdit>(&dialog, "edDomain")->setText(platform.url());
    auto* pages = part<QTabWidget>(&dialog, "pcSettings");
    // A tab widget hides every page but the current one, and the simulated mouse click below needs
    // a visible button.
    pages->setCurrentWidget(part<QWidget>(&dialog, "tsConnection"));
    ASSERT_TRUE(button->isVisible()) << "on the Connection page";
    QTest::mouseClick(button, Qt::LeftButton);
    // The click returns while the check is still under way. The locked-state expectations that
    // follow mean nothing once it has ended, hence the ASSERT.
    ASSERT_TRUE(panel->isRunning());
    // Locked while it runs: nothing to change under the check, and no way to close.
    EXPECT_FALSE(part<QLineEdit>(&dialog, "edDomain")->isEnabled());
    EXPECT_FALSE(part<QLineEdit>(&dialog, "edProxyAddress")->isEnabled());
    EXPECT_FALSE(part<QTabWidget>(&dialog, "pcSettings")->tabBar()->isEnabled());
    EXPECT_TRUE(report->isEnabled()) << "the report fills in while the check runs";
    EXPECT_FALSE(part<QPushButton>(&dialog, "btnOK")->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    // Called directly, since reject() is also what Escape triggers in a QDialog: disabling the
    // buttons alone would not keep the dialog open.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays while the check runs";

    ASSERT_TRUE(waitUntil([&] { return !panel->isRunning(); }, 60000));
    const QString text = report->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Result: the login works."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[ ok ] TCP connect")));
    EXPECT_TRUE(text.contains(platform.serviceUrl())) << "the address typed, not the saved one";
    EXPECT_FALSE(text.contains(kPassword));
    EXPECT_TRUE(part<QPushButton>(&dialog, "btnOK")->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    // The domain box holds the platform's address by now, yet the settings object must still hold
    // the one loaded from the file.
    EXPECT_EQ(settings->Domain, QStringLiteral("http://no-such-host.invalid"))
        << "testing changes no setting";

    // A wrong password typed in the panel is the login's failure.
    password->setText(QStringLiteral("wrong"));
    // Only the password differs from the first run. The typed address still works, so the check
    // gets as far as the login before it stops.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !panel->isRunning(); }, 60000));
    EXPECT_TRUE(
        report->toPlainText().contains(QStringLiteral("Result: the check stopped at \"Login\".")))
        << report->toPlainText().toStdString();
    // The same call that was refused during the check must close the dialog now that none is
    // running.
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(OptionsConnectionTest, ClosingTheOwnerWhileTheCheckRunsWaitsForIt) {
    ASSERT_TRUE(serve());
    auto dialog = std::make_unique<TfrmKVEBizClientOptions>();
    dialog->loadFrom(*settings);
    dialog->setConnectionTestContext({{}, {}, QStringLiteral("eva"), kPassword});
    part<QLineEdit>(dialog.get(), "edDomain")->setText(platform.url());
    auto* panel = part<ConnectionTestPanel>(dialog.get(), "gbConnectionTest");
    // click() emits the signal without a mouse event, so the dialog need not be shown nor its page
    // selected.
    part<QPushButton>(dialog.get(), "btnTestConnection")->click();
    ASSERT_TRUE(panel->isRunning());
    dialog.reset(); // the check's thread ends before its panel goes; nothing is left queued
    // Delivers whatever is still queued, so that a late call into the destroyed panel would
    // surface here and not in a later test.
    QCoreApplication::processEvents();
    // The counts are compared with each other because the check may be stopped before or after its
    // login: 0 and 0 passes, 1 and 1 passes, 1 login without a logoff fails.
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")),
              store().countCalls(QStringLiteral("Login")))
        << "a session the stopped check opened is closed again";
}

} // namespace
} // namespace kv::test

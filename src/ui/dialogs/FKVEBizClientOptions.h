#pragma once

#include "kernel/ConnectionCheck.h"

#include <QDialog>
#include <QKeyCombination>

#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kv {

class ConnectionTestPanel;
class IKVEBIZKERNEL;
class TKVEBizClientSettings;

// What the dialog's connection test needs besides the values entered: where the settings are
// kept, whom to trust for https, and the user to log in with (as last entered, if any).
struct ConnectionTestContext {
    QString settingsFile;
    QString caFile; // empty: the system's store
    QString userName;
    QString password;
};

// The options dialog: edits the client settings. Its "&Hidden" page (service addresses and
// address mappings) and the "Applet Repository" group appear only after kHiddenPageKeys is
// pressed while the Cancel button has the focus.
class TfrmKVEBizClientOptions : public QDialog {
    Q_OBJECT
public:
    // The key combination that reveals the hidden page.
    static constexpr QKeyCombination kHiddenPageKeys{Qt::ControlModifier | Qt::ShiftModifier,
                                                     Qt::Key_H};

    explicit TfrmKVEBizClientOptions(QWidget* parent = nullptr);
    ~TfrmKVEBizClientOptions() override;

    // Puts every setting into its control; the connection test starts from a copy of settings.
    void loadFrom(const TKVEBizClientSettings& settings);
    // Fills in the connection test's user and what it reports on.
    void setConnectionTestContext(const ConnectionTestContext& context);
    // Writes every control back into settings, through the settings' own setters.
    void writeTo(TKVEBizClientSettings& settings) const;

    // Whether the "&Hidden" page (and with it the "Applet Repository" group) is shown.
    bool isHiddenPageVisible() const;

    // Refuses to close while the connection test runs.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* generalPage();
    QWidget* connectionPage();
    QWidget* foldersPage();
    QWidget* hiddenPage();
    void setHiddenPageVisible(bool visible);
    void browseFolder(QLineEdit* box);
    // The values entered, as the check's input.
    ConnectionCheckInput enteredForCheck() const;
    void lockForCheck(bool running);

    QTabWidget* pcSettings;
    QWidget* tsHidden = nullptr;
    QGroupBox* gbAppletRepository = nullptr;
    QLineEdit* edDomain = nullptr;
    QCheckBox* chkAUTOUPDATE = nullptr;
    QCheckBox* chkAutoStart = nullptr;
    QCheckBox* chkAutoLoadHelp = nullptr;
    QCheckBox* chkUSEPROXY = nullptr;
    QLineEdit* edProxyAddress = nullptr;
    QLineEdit* edProxyByPass = nullptr;
    QCheckBox* chkProxyAuthentication = nullptr;
    QLineEdit* edProxyUserName = nullptr;
    QLineEdit* edProxyPassword = nullptr;
    QLineEdit* edDownloadFolder = nullptr;
    QLineEdit* edObjectFolder = nullptr;
    QCheckBox* chkCleanupAfterUse = nullptr;
    QLineEdit* edScriptsLoc = nullptr;
    QLineEdit* edSOAPServer = nullptr;
    QLineEdit* edSOAPInterface = nullptr;
    QLineEdit* edOBJECTSPath = nullptr;
    QPlainTextEdit* mmoMappings = nullptr;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QGroupBox* m_proxyGroup = nullptr;
    ConnectionTestPanel* m_connectionTest = nullptr;
    std::unique_ptr<TKVEBizClientSettings> m_loaded; // what the entered values go over
    ConnectionTestContext m_testContext;
};

// Shows the options dialog for settings modally. On OK writes the controls back into settings,
// calls save (which may throw: the failure goes to the caller) and returns true; otherwise
// changes nothing and returns false.
// context feeds the dialog's connection test.
bool editSettings(TKVEBizClientSettings& settings, const std::function<void()>& save,
                  const ConnectionTestContext& context = {});

// Makes the options dialog the kernel's settings editor, saving through the kernel:
//   installSettingsEditor(kernel);  kernel.editSettings();
void installSettingsEditor(IKVEBIZKERNEL& kernel);

} // namespace kv

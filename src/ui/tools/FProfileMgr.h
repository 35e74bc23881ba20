#pragma once

#include <QDialog>

class QFileDialog;
class QPushButton;

namespace kv {

// A window whose GUI profile (its layout) can be saved to a "*.prf" file and applied again.
class IGUIProfileTarget {
public:
    // Writes the window's profile to fileName.
    virtual void saveProfile(const QString& fileName) = 0;
    // Reads the profile in fileName and applies it to the window.
    virtual void applyProfile(const QString& fileName) = 0;

protected:
    ~IGUIProfileTarget() = default;
};

// The Profile Manager: saves the layout of its Target window to a GUI profile file ("Save",
// which then closes the dialog with OK) or applies one to it ("Apply", which keeps the dialog
// open). The file dialogs start in the user's configuration folder of the agent. A save or
// apply that fails goes on to the application's exception hook; the dialog stays open.
class TfrmProfileMgr : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProfileMgr(QWidget* parent = nullptr);
    ~TfrmProfileMgr() override;

    // Where profiles are offered first: the agent's folder under the user's configuration
    // folder, with a trailing "/".
    static QString profileFolder();

    // "Save": if dlgSAVE is confirmed, Target saves its profile to the chosen file.
    void btnSAVEPROFILEClick();
    // "Apply": if dlgOPEN is confirmed, Target applies the chosen file.
    void btnAPPLYClick();

    // The window the dialog works on; not owned.
    IGUIProfileTarget* Target = nullptr;

    QPushButton* btnSAVEPROFILE;
    QPushButton* btnAPPLY;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QFileDialog* dlgSAVE;
    QFileDialog* dlgOPEN;
};

// Runs a Profile Manager for window modally over parent; true when it closed with OK.
bool openProfileManager(IGUIProfileTarget& window, QWidget* parent = nullptr);

} // namespace kv

#pragma once

#include "soap/KVSoapTypes.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {

// The login dialog: the platform user name and password. Enter in the user box moves on to
// the password, Enter there confirms, so a user logs in without the mouse.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* parent = nullptr);

    // Shows session's user name and password.
    void loadFrom(const TKVSessionInfo& session);
    // Copies the boxes into session.
    void writeTo(TKVSessionInfo& session) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* gbLogin;
    QLabel* imgKorvan;
    QLineEdit* edUserName;
    QLineEdit* edPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QObject* m_enterPressedIn = nullptr;
};

// Shows the login dialog modally for session; on OK writes the entered user name and password
// into session and returns true, otherwise leaves session as it was and returns false.
//   if (showLoginDialog(kernel.getSessionInfo(), this)) { ... log in ... }
bool showLoginDialog(TKVSessionInfo& session, QWidget* parent = nullptr);

} // namespace kv

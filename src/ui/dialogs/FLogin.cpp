/*
 * Asks for a user name and password and hands them back through the session object only when
 * confirmed. showLoginDialog fills the boxes from the session, centres the dialog, runs it modally
 * and copies the boxes back after OK. Both boxes send their events through the dialog's event
 * filter first, which turns Enter into a step to the next box or a click on OK. The filter
 * remembers which box saw the key go down, so that a release counts only together with its own
 * press.
 */
#include "FLogin.h"

#include "KorvanLook.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kv {

namespace {

// Matches both the main Return key and the keypad's Enter, on press and on release. The event type
// is tested first because the cast is valid only for key events.
bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The parent owns the returned button. The object name identifies it in code, while the caption
// doubles as the name read out by accessibility tools.
QPushButton* button(QWidget* parent, const QString& name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAccessibleName(caption);
    return b;
}

} // namespace

TfrmLogin::TfrmLogin(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Platform Login"));
    setAccessibleName(windowTitle());
    applyKorvanLook(*this);

    gbLogin = new QGroupBox(QStringLiteral("Enter User Information"), this);
    gbLogin->setObjectName(QStringLiteral("gbLogin"));
    gbLogin->setAccessibleName(gbLogin->title());
    // A font set on the group box is inherited by its children, which is why the labels and boxes
    // get a font of their own further down.
    QFont bold = gbLogin->font();
    bold.setBold(true);
    gbLogin->setFont(bold);

    imgKorvan = new QLabel(gbLogin);
    imgKorvan->setObjectName(QStringLiteral("imgKorvan"));
    imgKorvan->setAccessibleName(QStringLiteral("KORVAN"));
    // A square logo is not wide enough for the product name, so only the disc appears here.
    imgKorvan->setPixmap(korvanLogo(64, 64));

    auto* userLabel = new QLabel(QStringLiteral("User"), gbLogin);
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), gbLogin);
    edUserName = new QLineEdit(gbLogin);
    edUserName->setObjectName(QStringLiteral("edUserName"));
    edUserName->setAccessibleName(userLabel->text());
    edPassword = new QLineEdit(gbLogin);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setAccessibleName(passwordLabel->text());
    edPassword->setEchoMode(QLineEdit::Password);
    userLabel->setBuddy(edUserName);
    passwordLabel->setBuddy(edPassword);
    // The group's bold caption is not meant for its contents.
    QFont normal = font();
    // The explicit call matters even if the dialog's font is not bold: it marks the weight as set,
    // so the group's bold no longer wins when the child's font is resolved.
    normal.setBold(false);
    for (QWidget* w : {static_cast<QWidget*>(userLabel), static_cast<QWidget*>(passwordLabel),
                       static_cast<QWidget*>(edUserName), static_cast<QWidget*>(edPassword)}) {
        w->setFont(normal);
    }

    auto* grid = new QGridLayout(gbLogin);
    grid->addWidget(imgKorvan, 0, 0, 2, 1);
    grid->addWidget(userLabel, 0, 1);
    grid->addWidget(edUserName, 0, 2);
    grid->addWidget(passwordLabel, 1, 1);
    grid->addWidget(edPassword, 1, 2);

    btnOK = button(this, QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnCancel = button(this, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    // Enter is the boxes' own key: it must not reach a default button on its way up.
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbLogin);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The filter compares the watched object with these two boxes, so a further box needs both an
    // installation here and a branch in eventFilter.
    edUserName->installEventFilter(this);
    edPassword->installEventFilter(this);
    edUserName->setFocus();
}

void TfrmLogin::loadFrom(const TKVSessionInfo& session) {
    edUserName->setText(session.UserName);
    edPassword->setText(session.Pwd);
}

// The text is taken exactly as typed, without trimming or a check for emptiness, so an empty box
// overwrites the session's value with an empty string.
void TfrmLogin::writeTo(TKVSessionInfo& session) const {
    session.UserName = edUserName->text();
    session.Pwd = edPassword->text();
}

// Handles Enter in the two boxes and leaves other events to QDialog. For example, Enter pressed
// and released in the user box moves the focus to the password; pressed and released there it
// clicks OK. If the dialog was opened by an Enter press elsewhere, its release arrives here with
// no press recorded and is swallowed without effect.
bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
    if ((watched != edUserName && watched != edPassword) || !isEnter(event)) {
        return QDialog::eventFilter(watched, event);
    }
    // The press is swallowed so the dialog does not treat it as its own; the release acts,
    // unless its press belonged to another window (the key that opened this dialog).
    if (event->type() == QEvent::KeyPress) {
        m_enterPressedIn = watched;
    } else if (m_enterPressedIn == watched) {
        // Cleared before acting, so one press triggers at most one step, and the click below may
        // end the dialog with no press left on record.
        m_enterPressedIn = nullptr;
        if (watched == edUserName) {
            // The focus moves on the release, not the press; otherwise the password box would
            // receive the release of a key pressed in the user box.
            edPassword->setFocus(Qt::TabFocusReason);
        } else {
            btnOK->setFocus(Qt::TabFocusReason);
            // The click emits clicked, which is connected to accept(), so exec() in
            // showLoginDialog returns Accepted.
            btnOK->click();
        }
    }
    return true;
}

bool showLoginDialog(TKVSessionInfo& session, QWidget* parent) {
    const auto dialog = std::make_unique<TfrmLogin>(parent);
    dialog->loadFrom(session);
    centreOnScreen(*dialog);
    if (dialog->exec() != QDialog::Accepted) {
        return false;
    }
    // Reached only after OK; Cancel, Escape and the close button return earlier and leave the
    // session untouched.
    dialog->writeTo(session);
    return true;
}

} // namespace kv

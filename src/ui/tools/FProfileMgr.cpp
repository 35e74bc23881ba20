/*
 * Lets the user pick a profile file and hands its name to the window behind Target, which does the
 * reading or writing itself. A click goes through runClick to a handler, and the handler asks one
 * of the two file dialogs, built once in the constructor, for a name; an empty name or a null
 * Target ends it there. openProfileManager sets Target before it starts the dialog's event loop,
 * because the handlers look at it only when a button is clicked.
 */
#include "ui/tools/FProfileMgr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

constexpr int kClientWidth = 352;
constexpr int kClientHeight = 310;

QPushButton* makeButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(caption);
    // A push button inside a QDialog is auto-default unless told otherwise, and would take Enter
    // while focused. With this off, Enter goes to btnOK, the default button, even when Save or
    // Apply has the focus.
    button->setAutoDefault(false);
    return button;
}

QFileDialog* makeFileDialog(const char* name, QFileDialog::AcceptMode mode, QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    // Qt adds this to a typed name without a suffix: "office" becomes "office.prf", while
    // "office.txt" stays as it is.
    dialog->setDefaultSuffix(QStringLiteral("prf"));
    dialog->setNameFilter(QStringLiteral("GUI Profiles (*.prf)"));
    dialog->setDirectory(TfrmProfileMgr::profileFolder());
    dialog->setAccessibleName(dialog->windowTitle());
    return dialog;
}

// Runs a button's handler. A failure goes on to the application's exception hook from an event
// of its own: thrown through the button's signal, it would unwind through Qt's code.
template <typename Handler> void runClick(Handler handler) {
    try {
        handler();
    } catch (...) {
        // The exception_ptr keeps the exception alive after this catch block ends. The context is
        // the application object, not the dialog, so the queued call still runs if the dialog is
        // gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [failure = std::current_exception()] { std::rethrow_exception(failure); },
            Qt::QueuedConnection);
    }
}

// The file the user confirmed in dialog; empty when it was cancelled.
QString chosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    // value(0) gives an empty string for an empty list, so callers handle that case like a
    // cancelled dialog.
    return dialog.selectedFiles().value(0);
}

} // namespace

TfrmProfileMgr::TfrmProfileMgr(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmProfileMgr"));
    setWindowTitle(QStringLiteral("Profile Manager"));
    setAccessibleName(windowTitle());
    setFixedSize(kClientWidth, kClientHeight);

    auto* hint = new QLabel(
        QStringLiteral("Save the layout of this window to a GUI profile, or apply a profile "
                       "saved before."),
        this);
    hint->setObjectName(QStringLiteral("lblHint"));
    hint->setWordWrap(true);
    hint->setAccessibleName(hint->text());

    btnSAVEPROFILE = makeButton(QStringLiteral("Save"), "btnSAVEPROFILE", this);
    btnAPPLY = makeButton(QStringLiteral("Apply"), "btnAPPLY", this);
    btnOK = makeButton(QStringLiteral("OK"), "btnOK", this);
    btnOK->setDefault(true);
    btnCancel = makeButton(QStringLiteral("Cancel"), "btnCancel", this);
    dlgSAVE = makeFileDialog("dlgSAVE", QFileDialog::AcceptSave, this);
    dlgOPEN = makeFileDialog("dlgOPEN", QFileDialog::AcceptOpen, this);

    // A save that fails skips accept(): the dialog stays open and OK is not reported.
    connect(btnSAVEPROFILE, &QPushButton::clicked, this, [this] {
        runClick([this] {
            btnSAVEPROFILEClick();
            accept();
        });
    });
    connect(btnAPPLY, &QPushButton::clicked, this,
            [this] { runClick([this] { btnAPPLYClick(); }); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSAVEPROFILE);
    buttons->addStretch(1);
    buttons->addWidget(btnAPPLY);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

TfrmProfileMgr::~TfrmProfileMgr() = default;

QString TfrmProfileMgr::profileFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/kvebizcc/");
    // Creates missing parent folders as well and accepts a folder that already exists, so the call
    // can be repeated for both file dialogs.
    QDir().mkpath(folder);
    return folder;
}

// An exception from saveProfile leaves this method uncaught: runClick takes it for a button click,
// a direct caller has to handle it.
void TfrmProfileMgr::btnSAVEPROFILEClick() {
    const QString file = chosenFile(*dlgSAVE);
    if (!file.isEmpty() && Target != nullptr) {
        Target->saveProfile(file);
    }
}

void TfrmProfileMgr::btnAPPLYClick() {
    const QString file = chosenFile(*dlgOPEN);
    if (!file.isEmpty() && Target != nullptr) {
        Target->applyProfile(file);
    }
}

// The dialog lives on the stack and borrows window, which must outlast this call. The result tells
// how the dialog was closed, not whether a profile was applied: Apply followed by Cancel returns
// false, and the applied layout stays.
bool openProfileManager(IGUIProfileTarget& window, QWidget* parent) {
    TfrmProfileMgr manager(parent);
    manager.Target = &window;
    return manager.exec() == QDialog::Accepted;
}

} // namespace kv

/*
 * Builds and runs a modal about box: a drawn logo, a small scrolling text, a version label and an
 * OK button, stacked in one column. showAbout creates the dialog, blocks in exec() and turns the
 * result into a bool. OK leads through accept() to true, while closing the window by other means
 * gives false. A double click on the version label queues a deliberate exception for the event
 * loop.
 */
#include "FKVEbizClientAbout.h"

#include "KorvanLook.h"
#include "common/BuildConfig.h"
#include "common/Exceptions.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kv {

namespace {

// Used twice, at the end of the scrolling text and under the version in the label, so both show
// the same line.
const QString kCopyright = QStringLiteral("Copyright (c) 2002-2026 KORVAN B.V.");

// The maker's web site and mailbox are the build's, as everywhere else in the agent.
const QString kAboutText =
    QStringLiteral("Thank you for using the KORVAN E-Business Agent.\n\n"
                   "This tool connects you to the KORVAN E-Business Platform. To use it you need "
                   "a KORVAN user id and password.\n\n"
                   "To register, and for the disclaimer that applies to the use of this tool, "
                   "please visit our web site:\n") +
    QStringLiteral(KVEBIZ_COMPANY_WEB_SITE) +
    QStringLiteral("\n\nKORVAN E-Business Department\nE-mail: ") +
    QStringLiteral(KVEBIZ_COMMENTS_ADDRESS) + QStringLiteral("\n\n");

} // namespace

// The label is the timer's context object, so a throw still pending when the label is destroyed is
// dropped with it.
void TVersionLabel::mouseDoubleClickEvent(QMouseEvent*) {
    // Raised from an event of its own: an exception must not unwind through the mouse
    // delivery, which does not clean up after one.
    QTimer::singleShot(
        0, this, [] { throw Exception(QStringLiteral("You have double clicked the label!!!")); });
}

TfrmKVEbizClientAbout::TfrmKVEbizClientAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmKVEbizClientAbout"));
    setWindowTitle(QStringLiteral("About KORVAN"));
    setAccessibleName(windowTitle());
    // Must precede the font() call below: the small font is a copy of the dialog's, so it becomes
    // 7 point Verdana only once the look has set Verdana at 8.
    applyKorvanLook(*this);

    imgLogo = new QLabel(this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setAccessibleName(QStringLiteral("KORVAN"));
    // At 240 by 64 the width is more than twice the height, so korvanLogo draws the product name
    // beside the disc.
    imgLogo->setPixmap(korvanLogo(240, 64));
    imgLogo->setAlignment(Qt::AlignCenter);

    mmoText = new QPlainTextEdit(this);
    mmoText->setObjectName(QStringLiteral("mmoText"));
    mmoText->setAccessibleName(QStringLiteral("About"));
    mmoText->setReadOnly(true);
    mmoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont small = font();
    small.setPointSize(7);
    mmoText->setFont(small);
    mmoText->setPlainText(kAboutText + kCopyright);
    // With a fixed height a longer text scrolls instead of stretching the window, which the layout
    // sizes from its contents.
    mmoText->setFixedHeight(120);

    Label1 = new TVersionLabel(
        QStringLiteral("KORVAN E-Business Agent\nVersion 2.0 \n") + kCopyright, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->text());
    Label1->setAlignment(Qt::AlignCenter);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setAccessibleName(btnOK->text());
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(imgLogo);
    layout->addWidget(mmoText);
    layout->addWidget(Label1);
    layout->addWidget(btnOK, 0, Qt::AlignCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(360);
}

bool showAbout(QWidget* parent) {
    // The dialog is deleted on return even when it has a parent; its destructor takes it off the
    // parent's list of children, so it is not deleted twice.
    const auto about = std::make_unique<TfrmKVEbizClientAbout>(parent);
    return about->exec() == QDialog::Accepted;
}

} // namespace kv

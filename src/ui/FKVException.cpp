/*
 * Runs a modal error dialog with two tab pages, the failure's message and its report lines, above
 * a status label that follows the attempt to send the report. The constructor builds the widgets
 * and wires the signals: a tab change shows or hides the report button, and its click calls the
 * sender passed in. Sender errors are turned into text for a message box, so they do not close the
 * dialog. The record and the line list stay the caller's and have to outlive the dialog.
 */
#include "FKVException.h"

#include "common/Exceptions.h"
#include "kernel/UserQuestions.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>

namespace kv {

namespace {

// The page must have no layout yet, because the box fills it through a new one. The page owns the
// box, so the returned pointer is good for as long as the page lives.
QPlainTextEdit* messageBox(QWidget* page, const QString& name, const QString& text) {
    auto* box = new QPlainTextEdit(page);
    box->setObjectName(name);
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, QColor(0x00, 0x00, 0x80)); // navy
    box->setPalette(palette);
    box->setPlainText(text);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(box);
    return box;
}

} // namespace

TfrmKVException::TfrmKVException(const TKVException& record, QStringList& lines,
                                 ReportSender sendReport, IUserQuestions& questions,
                                 QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_record(record),
      m_lines(lines), m_sendReport(std::move(sendReport)), m_questions(questions) {
    setObjectName(QStringLiteral("frmKVException"));
    setWindowTitle(QStringLiteral("Debugging Assistant - %1").arg(record.ExceptionClass));
    setFont(QFont(QStringLiteral("Verdana"), 8));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    pcEXCEPTION = new QTabWidget(this);
    pcEXCEPTION->setObjectName(QStringLiteral("pcEXCEPTION"));
    pcEXCEPTION->setTabPosition(QTabWidget::East);
    tsMESSAGE = new QWidget(pcEXCEPTION);
    tsMESSAGE->setObjectName(QStringLiteral("tsMESSAGE"));
    tsDETAILS = new QWidget(pcEXCEPTION);
    tsDETAILS->setObjectName(QStringLiteral("tsDETAILS"));
    pcEXCEPTION->addTab(tsMESSAGE, QStringLiteral("Message"));
    pcEXCEPTION->addTab(tsDETAILS, QStringLiteral("Details"));
    mmoMESSAGE = messageBox(tsMESSAGE, QStringLiteral("mmoMESSAGE"), record.Message);
    // A snapshot: lines that the sender inserts later do not show up in this box.
    mmoException =
        messageBox(tsDETAILS, QStringLiteral("mmoException"), lines.join(QLatin1Char('\n')));
    QFont smaller = font();
    smaller.setPointSize(7);
    mmoException->setFont(smaller);

    btnReport = new QPushButton(QStringLiteral("Send Report"), this);
    btnReport->setObjectName(QStringLiteral("btnReport"));
    // Enter always means Continue, even after a click left the focus here.
    btnReport->setAutoDefault(false);
    // Message is the page shown first, so the button stays hidden until pageChanged sees Details.
    btnReport->setVisible(false);
    btnOK = new QPushButton(QStringLiteral("Continue"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("status"));
    statusBar->setSizeGripEnabled(false);
    status = new QLabel(statusBar);
    statusBar->addWidget(status, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnReport);
    buttons->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcEXCEPTION, 1);
    layout->addLayout(buttons);
    layout->addWidget(statusBar);

    // Connected after both pages are in: the first addTab already emits currentChanged, at a time
    // when pageChanged would find btnReport unset.
    connect(pcEXCEPTION, &QTabWidget::currentChanged, this, &TfrmKVException::pageChanged);
    // Continue ends exec with Rejected, so showErrorDialog returns false for it.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnReport, &QPushButton::clicked, this, &TfrmKVException::sendReport);

    setStatus(QStringLiteral("Exception."));
    resize(520, 400);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a 1920 by 1040 area at the origin the centre is (959, 519), which puts the corner of
        // the 520 by 400 dialog at (700, 320).
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    btnOK->setFocus();
}

QString TfrmKVException::statusText() const {
    return status->text();
}

void TfrmKVException::setStatus(const QString& text) {
    status->setText(text);
}

void TfrmKVException::pageChanged() {
    btnReport->setVisible(pcEXCEPTION->currentWidget() == tsDETAILS);
}

void TfrmKVException::sendReport() {
    setStatus(QStringLiteral("Sending..."));
    std::optional<QString> failure;
    try {
        // An empty sender goes the way of a failed one: the throw is caught below and its text
        // ends up in the message box.
        if (!m_sendReport) {
            throw ENotAvailable(QStringLiteral("Reports cannot be sent from here."));
        }
        m_sendReport(m_record, m_lines);
    } catch (const Exception& e) {
        // message() is already a QString, while what() gives bytes that are decoded from the local
        // 8-bit encoding.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (failure) {
        m_questions.showMessage(QStringLiteral("Unable to send message: %1").arg(*failure));
        return;
    }
    setStatus(QStringLiteral("Ready."));
    // Reached after success alone, so a dialog sends one report; a failure has returned above with
    // the button still enabled.
    btnReport->setEnabled(false);
}

bool showErrorDialog(const TKVException& record, QStringList& lines, ReportSender sendReport,
                     IUserQuestions& questions) {
    TfrmKVException dialog(record, lines, std::move(sendReport), questions);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace kv

/*
 * Puts the kernel's questions and messages into modal message boxes, each blocking in exec until
 * the user closes it. The error dialog is handed the stored report sender and this object.
 */
#include "DialogQuestions.h"

#include "common/ApplicationTitle.h"

#include <QMessageBox>

namespace kv {

DialogQuestions::DialogQuestions(ReportSender sendReport) : m_sendReport(std::move(sendReport)) {}

bool DialogQuestions::askYesNo(QuestionKind kind, const QString& text) {
    const QMessageBox::Icon icon =
        kind == QuestionKind::Information ? QMessageBox::Information : QMessageBox::Question;
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Yes | QMessageBox::No);
    // Only the Yes button gives true; closing the box counts as no.
    return box.exec() == QMessageBox::Yes;
}

void DialogQuestions::inform(const QString& text) {
    QMessageBox box(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

void DialogQuestions::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

bool DialogQuestions::showErrorDialog(const TKVException& record, QStringList& lines) {
    // The qualified name is needed: unqualified, the method would hide the free function.
    return kv::showErrorDialog(record, lines, m_sendReport, *this);
}

} // namespace kv

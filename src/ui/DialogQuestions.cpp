#include "DialogQuestions.h"

#include "common/ApplicationTitle.h"

#include <QMessageBox>

namespace kv {

bool DialogQuestions::askYesNo(QuestionKind kind, const QString& text) {
    const QMessageBox::Icon icon =
        kind == QuestionKind::Information ? QMessageBox::Information : QMessageBox::Question;
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace kv

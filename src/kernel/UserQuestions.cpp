/*
 * Gives two of the questions a default that goes through inform, and answers the rest without a
 * user by writing to the standard streams.
 */
#include "UserQuestions.h"

#include "errors/TKVException.h"

#include <cstdio>

namespace kv {

void IUserQuestions::showMessage(const QString& text) {
    inform(text);
}

bool IUserQuestions::showErrorDialog(const TKVException& record, QStringList&) {
    inform(record.Message);
    return false;
}

bool UnattendedQuestions::askYesNo(QuestionKind, const QString& text) {
    std::fprintf(stderr, "%s\n(nobody to answer: No)\n", text.toLocal8Bit().constData());
    return false;
}

void UnattendedQuestions::inform(const QString& text) {
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    // Output to a pipe or file is buffered, so without this the message could appear late.
    std::fflush(stdout);
}

} // namespace kv

#include "UserQuestions.h"

#include <cstdio>

namespace kv {

bool UnattendedQuestions::askYesNo(QuestionKind, const QString& text) {
    std::fprintf(stderr, "%s\n(nobody to answer: No)\n", text.toLocal8Bit().constData());
    return false;
}

} // namespace kv

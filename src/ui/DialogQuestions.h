#pragma once

#include "kernel/UserQuestions.h"

namespace kv {

// The kernel's questions as message boxes with Yes and No, captioned with the application
// title.
class DialogQuestions : public IUserQuestions {
public:
    bool askYesNo(QuestionKind kind, const QString& text) override;
};

} // namespace kv

#pragma once

#include <QString>

namespace kv {

// How a question is shown: an information message or a confirmation, both with Yes and No.
enum class QuestionKind { Information, Confirmation };

// The questions the kernel asks the user. The GUI answers them with dialogs, tests directly.
class IUserQuestions {
public:
    virtual ~IUserQuestions() = default;
    // True for Yes.
    virtual bool askYesNo(QuestionKind kind, const QString& text) = 0;
};

// With nobody to ask (proxy mode, tests that do not care): the question goes to standard
// error and the answer is No.
class UnattendedQuestions : public IUserQuestions {
public:
    bool askYesNo(QuestionKind kind, const QString& text) override;
};

} // namespace kv

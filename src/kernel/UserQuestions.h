#pragma once

#include <QString>
#include <QStringList>

namespace kv {

struct TKVException;

// How a question is shown: an information message or a confirmation, both with Yes and No.
enum class QuestionKind { Information, Confirmation };

// The questions, messages and dialogs the agent puts before the user. The GUI answers them
// with windows; proxy mode without a display and tests answer them without one.
class IUserQuestions {
public:
    virtual ~IUserQuestions() = default;
    // True for Yes.
    virtual bool askYesNo(QuestionKind kind, const QString& text) = 0;
    // A message with an OK button; returns once it was acknowledged.
    virtual void inform(const QString& text) = 0;
    // A plain message: no icon, one OK button. By default the same as inform.
    virtual void showMessage(const QString& text);
    // Shows a captured failure and its report lines until the user closes the window; true
    // when it closed with OK. By default the failure's message goes to inform, and false.
    virtual bool showErrorDialog(const TKVException& record, QStringList& lines);
};

// With nobody to ask (proxy mode without a display, tests that do not care): a question goes
// to standard error and the answer is No; a message goes to standard output.
class UnattendedQuestions : public IUserQuestions {
public:
    bool askYesNo(QuestionKind kind, const QString& text) override;
    void inform(const QString& text) override;
};

} // namespace kv

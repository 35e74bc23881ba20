#pragma once

#include "kernel/UserQuestions.h"
#include "ui/FKVException.h"

namespace kv {

// The kernel's questions and messages as message boxes captioned with the application title,
// and captured failures in the error dialog.
class DialogQuestions : public IUserQuestions {
public:
    // sendReport is what the error dialog's "Send Report" does; without one it says it cannot.
    explicit DialogQuestions(ReportSender sendReport = {});

    bool askYesNo(QuestionKind kind, const QString& text) override;
    void inform(const QString& text) override;
    void showMessage(const QString& text) override;
    bool showErrorDialog(const TKVException& record, QStringList& lines) override;

private:
    ReportSender m_sendReport;
};

} // namespace kv

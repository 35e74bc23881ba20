#pragma once

#include "errors/TKVException.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kv {

class IUserQuestions;

// Hands a failure's report over for mailing (the kernel's sendExceptionReport). It may insert
// the SESSION INFO block into lines.
using ReportSender = std::function<void(const TKVException& record, QStringList& lines)>;

// The error dialog: the failure's message on the first page, its report on "Details", from
// where it can be mailed once. It keeps references to record and lines and owns neither.
class TfrmKVException : public QDialog {
    Q_OBJECT
public:
    // questions shows the message box of a report that could not be handed over.
    TfrmKVException(const TKVException& record, QStringList& lines, ReportSender sendReport,
                    IUserQuestions& questions, QWidget* parent = nullptr);

    // The text of the status bar: "Exception.", "Sending..." or "Ready.".
    QString statusText() const;

private:
    void pageChanged();
    // Hands the report over; a failure to do so is shown and leaves the button for a retry.
    void sendReport();
    void setStatus(const QString& text);

    const TKVException& m_record;
    QStringList& m_lines;
    ReportSender m_sendReport;
    IUserQuestions& m_questions;

    QTabWidget* pcEXCEPTION;
    QWidget* tsMESSAGE;
    QPlainTextEdit* mmoMESSAGE;
    QWidget* tsDETAILS;
    QPlainTextEdit* mmoException;
    QPushButton* btnOK;
    QPushButton* btnReport;
    QLabel* status;
};

// Shows the error dialog for record modally, without an owner; true when it closed with OK,
// which its buttons never do.
bool showErrorDialog(const TKVException& record, QStringList& lines, ReportSender sendReport,
                     IUserQuestions& questions);

} // namespace kv

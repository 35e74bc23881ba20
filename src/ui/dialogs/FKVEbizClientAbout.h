#pragma once

#include <QDialog>
#include <QLabel>

class QPlainTextEdit;
class QPushButton;

namespace kv {

// The label with the product name and version. A double click raises an exception of the
// framework's base class, which takes the usual road to the error dialog: a way to try the
// error handling on a running agent.
class TVersionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The about window: product, version, the maker's contact text.
class TfrmKVEbizClientAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVEbizClientAbout(QWidget* parent = nullptr);

private:
    QLabel* imgLogo;
    QPlainTextEdit* mmoText;
    TVersionLabel* Label1;
    QPushButton* btnOK;
};

// Shows the about window modally; true when it closed with OK.
bool showAbout(QWidget* parent = nullptr);

} // namespace kv

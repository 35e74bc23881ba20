#pragma once

#include "kernel/ConnectionCheck.h"

#include <QGroupBox>

#include <atomic>
#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QThread;

namespace kv {

// "Test connection": a user name and password, the button, and a read-only report of the
// check's steps. The check runs on a thread of its own; the panel's inputs are locked while it
// runs, and the panel waits for it before it goes.
class ConnectionTestPanel : public QGroupBox {
    Q_OBJECT
public:
    // What the check is to use, asked for when the button is pressed.
    using InputSource = std::function<ConnectionCheckInput()>;

    explicit ConnectionTestPanel(QWidget* parent = nullptr);
    ~ConnectionTestPanel() override;

    // Without a source the button is disabled.
    void setInputSource(InputSource source);
    void setCredentials(const QString& userName, const QString& password);
    bool isRunning() const { return m_thread != nullptr; }
    // The report shown, as plain text.
    QString reportText() const;

Q_SIGNALS:
    void runningChanged(bool running);

private:
    void start();
    void showStep(const StepResult& result);
    void finish(const ConnectionCheckReport& report);
    void setRunning(bool running);

    InputSource m_source;
    QLineEdit* edTestUserName;
    QLineEdit* edTestPassword;
    QPushButton* btnTestConnection;
    QPlainTextEdit* mmoConnectionReport;
    QThread* m_thread = nullptr; // the running check's; deleted once it has ended
    std::shared_ptr<std::atomic<bool>> m_stop;
};

} // namespace kv

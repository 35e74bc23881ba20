/*
 * Runs a connection check on a worker thread and shows its progress in a read-only report.
 * Pressing the button asks the input source for the values, adds the typed credentials and gives
 * the thread its own copy. The thread changes no widget itself: it posts each step, and then the
 * finished report, to the panel as queued calls. m_thread doubles as the running flag, so it has
 * to be set and cleared before runningChanged goes out. m_stop is shared with the thread and set
 * only when the panel is destroyed.
 */
#include "ConnectionTestPanel.h"

#include "ui/AccessibleNames.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>

namespace kv {

ConnectionTestPanel::ConnectionTestPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Connection test"), parent) {
    setObjectName(QStringLiteral("gbConnectionTest"));
    setAccessibleName(title());
    edTestUserName =
        namedLineEdit(this, QStringLiteral("edTestUserName"), QStringLiteral("User name"));
    edTestPassword =
        namedLineEdit(this, QStringLiteral("edTestPassword"), QStringLiteral("Password"));
    edTestPassword->setEchoMode(QLineEdit::Password);
    btnTestConnection = new QPushButton(QStringLiteral("Test connection"), this);
    btnTestConnection->setObjectName(QStringLiteral("btnTestConnection"));
    btnTestConnection->setAccessibleName(btnTestConnection->text());
    // Otherwise Enter in one of the fields could press this button in place of the dialog's
    // default one.
    btnTestConnection->setAutoDefault(false);
    btnTestConnection->setEnabled(false);
    connect(btnTestConnection, &QPushButton::clicked, this, &ConnectionTestPanel::start);

    mmoConnectionReport = new QPlainTextEdit(this);
    mmoConnectionReport->setObjectName(QStringLiteral("mmoConnectionReport"));
    mmoConnectionReport->setAccessibleName(QStringLiteral("Connection test report"));
    mmoConnectionReport->setReadOnly(true);
    mmoConnectionReport->setTabChangesFocus(true);
    // Room for a few steps; the rest scrolls.
    mmoConnectionReport->setMinimumHeight(mmoConnectionReport->fontMetrics().lineSpacing() * 6);
    mmoConnectionReport->setPlaceholderText(
        QStringLiteral("Runs the steps of a login with the values entered above and shows where "
                       "it fails."));

    auto* credentials = new QFormLayout;
    credentials->addRow(QStringLiteral("User name"), edTestUserName);
    credentials->addRow(QStringLiteral("Password"), edTestPassword);
    auto* top = new QHBoxLayout;
    top->addLayout(credentials, 1);
    top->addWidget(btnTestConnection, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mmoConnectionReport);
}

ConnectionTestPanel::~ConnectionTestPanel() {
    if (m_thread != nullptr) {
        // Each step ends within its time limit; the steps not begun are left.
        m_stop->store(true);
        // The thread's function uses this, so the members must stay until it has returned. Calls
        // it has queued but that were not yet delivered are dropped with the panel.
        m_thread->wait();
        delete m_thread;
    }
}

void ConnectionTestPanel::setInputSource(InputSource source) {
    m_source = std::move(source);
    // A source set during a check leaves the button disabled; setRunning(false) enables it at the
    // end.
    btnTestConnection->setEnabled(m_source != nullptr && !isRunning());
}

void ConnectionTestPanel::setCredentials(const QString& userName, const QString& password) {
    edTestUserName->setText(userName);
    edTestPassword->setText(password);
}

QString ConnectionTestPanel::reportText() const {
    return mmoConnectionReport->toPlainText();
}

void ConnectionTestPanel::start() {
    if (isRunning() || !m_source) {
        return;
    }
    ConnectionCheckInput input = m_source();
    // These two replace whatever user name and password the source filled in.
    input.userName = edTestUserName->text();
    input.password = edTestPassword->text();
    mmoConnectionReport->clear();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own share of the flag and never reads the member m_stop.
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    // The panel outlives the thread (its destructor waits), so it may be the calls' context.
    m_thread = QThread::create([this, input, stop] {
        ConnectionCheck check(input);
        const ConnectionCheckReport report = check.run(
            [this](const StepResult& result) {
                // The step is copied into the call because it is shown later, on the panel's
                // thread, when the reference may no longer be valid.
                QMetaObject::invokeMethod(
                    this, [this, result] { showStep(result); }, Qt::QueuedConnection);
            },
            stop.get());
        // Posted after run() has returned, so it arrives behind the steps already queued.
        QMetaObject::invokeMethod(
            this, [this, report] { finish(report); }, Qt::QueuedConnection);
    });
    setRunning(true);
    m_thread->start();
}

void ConnectionTestPanel::showStep(const StepResult& result) {
    mmoConnectionReport->insertPlainText(stepText(result));
}

void ConnectionTestPanel::finish(const ConnectionCheckReport& report) {
    m_thread->wait(); // it has nothing left to do but end
    delete m_thread;
    m_thread = nullptr;
    // The full report replaces the text gathered step by step.
    mmoConnectionReport->setPlainText(report.text());
    // The failing step is what the user came for; a report without one ends in its result.
    QTextCursor cursor = mmoConnectionReport->document()->find(QStringLiteral("[FAIL]"));
    if (cursor.isNull()) {
        cursor = QTextCursor(mmoConnectionReport->document());
        cursor.movePosition(QTextCursor::End);
    }
    mmoConnectionReport->setTextCursor(cursor);
    mmoConnectionReport->ensureCursorVisible();
    setRunning(false);
}

void ConnectionTestPanel::setRunning(bool running) {
    edTestUserName->setEnabled(!running);
    edTestPassword->setEnabled(!running);
    btnTestConnection->setEnabled(!running && m_source != nullptr);
    // Emitted last, so receivers find the panel's own widgets already switched and isRunning() up
    // to date.
    Q_EMIT runningChanged(running);
}

} // namespace kv

#include "CommandGate.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kv {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

CommandGate::CommandGate(QObject* parent) : QObject(parent) {}

CommandGate::~CommandGate() {
    if (m_busy) {
        qApp->removeEventFilter(this);
    }
}

bool CommandGate::run(const std::function<void()>& command) {
    if (m_busy) {
        return false;
    }
    // Opens the gate on every way out, also when the command throws.
    class Closed {
    public:
        explicit Closed(CommandGate& gate) : m_gate(gate) {
            m_gate.m_busy = true;
            qApp->installEventFilter(&m_gate);
        }
        ~Closed() {
            qApp->removeEventFilter(&m_gate);
            m_gate.m_busy = false;
        }
        Closed(const Closed&) = delete;
        Closed& operator=(const Closed&) = delete;

    private:
        CommandGate& m_gate;
    };
    {
        const Closed closed(*this);
        command();
    }
    runWaiting();
    return true;
}

void CommandGate::whenIdle(std::function<void()> work) {
    m_waiting.push_back(std::move(work));
    if (!m_busy) {
        runWaiting();
    }
}

void CommandGate::runWaiting() {
    // Deferred to the event loop: the work must not run inside the code that just returned
    // from the command, and what it throws goes the way of any event handler's failure.
    if (m_waiting.empty()) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_busy || m_waiting.empty()) {
                return; // the running command's end starts it
            }
            std::function<void()> next = std::move(m_waiting.front());
            m_waiting.pop_front();
            run(next);
        },
        Qt::QueuedConnection);
}

bool CommandGate::eventFilter(QObject* watched, QEvent* event) {
    if (!m_busy) {
        return false;
    }
    // A modal window the command opened (the login dialog, a question) takes input as usual;
    // the toolkit keeps it from the windows behind.
    if (QApplication::activeModalWidget() != nullptr) {
        return false;
    }
    if (isUserInput(event->type())) {
        return true;
    }
    // The window manager's close button, or Alt+F4 handled by it, reaches the widget as a
    // spontaneous close; one the program asks for (quitting) does not, and goes through.
    if (event->type() == QEvent::Close && event->spontaneous() && watched->isWidgetType()) {
        event->ignore();
        return true;
    }
    return false;
}

} // namespace kv

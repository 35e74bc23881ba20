#pragma once

#include <QObject>

#include <deque>
#include <functional>

namespace kv {

// Runs the user's commands one at a time. A command may wait (a download, a login, a load)
// and let events run meanwhile, so that windows paint and timers fire; while it does, user
// input to every window is swallowed, as a modal window would swallow it, unless a modal
// window the command opened has it. A command asked for meanwhile is refused, and work that
// would change what the command uses waits until it has returned.
//
//   gate.run([&] { domain.executeCommand(url, appId); });  // false: another command runs
//   gate.whenIdle([&] { rebuildMenu(); });                   // now, or after the command
class CommandGate : public QObject {
    Q_OBJECT
public:
    explicit CommandGate(QObject* parent = nullptr);
    ~CommandGate() override;

    // True while a command runs.
    bool isBusy() const { return m_busy; }

    // Runs command unless another one runs; returns whether it ran. What command throws passes
    // to the caller once the gate is open again.
    bool run(const std::function<void()>& command);
    // Runs work at once when no command runs, else right after the running one has returned,
    // in the order given, each under the gate like a command.
    void whenIdle(std::function<void()> work);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runWaiting();

    bool m_busy = false;
    std::deque<std::function<void()>> m_waiting;
};

} // namespace kv

#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kv {

// Starts programs and watches them until they end. Each started process is watched by a
// thread of its own; its end is delivered on the thread the launcher lives on (the main
// thread), one completion at a time, in the order the ends were seen. Each program runs in a
// session of its own, so Ctrl+C in the agent's terminal does not end it; processes still
// running when the launcher is destroyed keep running and are no longer watched. Do not
// destroy the launcher from inside one of its handlers.
//
//   ProcessLauncher launcher;
//   launcher.setOnCompleted([](auto& file, auto& id, int exitCode, bool) { ... });
//   launcher.setOnLaunchFailed([](auto& file, auto& id, int error, auto& text) { throw ...; });
//   launcher.start(path, parameterFile, folder, id);
class ProcessLauncher : public QObject {
    Q_OBJECT
public:
    // A watched process ended: its program file, identifier, exit status (128 + the signal
    // for one ended by a signal; -1 when someone else collected it) and whether a time-out
    // ended the wait (never: there is none).
    using CompletedHandler = std::function<void(const QString& fileName, const QString& identifier,
                                                int exitCode, bool timedOut)>;
    // A start failed: the program file, identifier, the system's error number and its text.
    using LaunchFailedHandler = std::function<void(
        const QString& fileName, const QString& identifier, int errorCode, const QString& message)>;

    // How long start() waits for the program to be loaded and running.
    static constexpr std::chrono::milliseconds kReadyWait{3000};

    explicit ProcessLauncher(QObject* parent = nullptr);
    ~ProcessLauncher() override;

    void setOnCompleted(CompletedHandler handler);
    void setOnLaunchFailed(LaunchFailedHandler handler);

    // Starts fileName with argument as its one command-line argument, in workingFolder (the
    // agent's own when empty), and watches it under identifier. A relative fileName is found
    // from the agent's current folder; the search path is not used. Returns once the program runs
    // (or kReadyWait has passed): true. A start that fails calls the launch-failure handler before
    // returning, and returns false when the handler does not throw; what the handler throws passes
    // out of start().
    bool start(const QString& fileName, const QString& argument, const QString& workingFolder,
               const QString& identifier);

    // Kills the live process started as fileName (letter case aside) with identifier; its
    // completion still arrives. False when no such live process is known or the kill failed.
    bool kill(const QString& fileName, const QString& identifier);

    // The process id of the live process started as fileName with identifier; 0 when none.
    qint64 processId(const QString& fileName, const QString& identifier) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kv

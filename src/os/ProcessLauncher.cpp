#include "ProcessLauncher.h"

#include "common/Exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kv {

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Straight system calls: glibc's <sys/pidfd.h> of Debian 12 cannot be used from C++.
int openProcess(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); // always close-on-exec
}

int sendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// Exit status as a shell reports it: 128 + the signal for a process a signal ended.
int exitCodeOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    return 128 + info.si_status;
}

// Reaps a child whose start failed, so it leaves no zombie behind.
void reap(int pidfd, pid_t pid) {
    siginfo_t info{};
    int result;
    do {
        result = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED)
                            : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
}

// The child's side of a start: only async-signal-safe calls from here to execve. Any failure
// goes back through errorPipe as the errno value; on success execve closes the pipe.
[[noreturn]] void runChild(const char* path, char* const* argv, const char* folder, int errorPipe) {
    // Handlers the agent installed (Ctrl+C, SIGTERM) and signals it ignores must not carry
    // over: the applet starts with every signal at its default and none blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A session of its own: Ctrl+C or a hang-up in the agent's terminal, and the agent's end,
    // leave the applet running.
    ::setsid();
    // The agent's own descriptors (lock files, sockets) stay with the agent.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    int error = 0;
    if (folder != nullptr && ::chdir(folder) != 0) {
        error = errno;
    } else {
        ::execve(path, argv, environ);
        error = errno;
    }
    ssize_t written;
    do {
        written = ::write(errorPipe, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

} // namespace

struct ProcessLauncher::Impl {
    struct Process {
        QString fileName;
        QString identifier;
        pid_t pid = 0;
        int pidfd = -1;
        bool ended = false; // guarded by mutex
        std::thread watcher;
    };
    struct Completion {
        Process* process;
        int exitCode;
    };

    ProcessLauncher* q = nullptr;
    CompletedHandler completed;
    LaunchFailedHandler failed;
    int stopEvent = -1;

    std::mutex mutex;
    std::list<std::unique_ptr<Process>> processes; // guarded by mutex
    std::deque<Completion> completions;            // guarded by mutex, in the order seen
    bool delivering = false;                       // main thread only

    void watch(Process* process);
    void post();
    void deliver();
    bool launchFailed(const QString& fileName, const QString& identifier, int error);
    Process* findLive(const QString& fileName, const QString& identifier);
};

// Runs on the process's watcher thread until the process ends or the launcher stops watching.
void ProcessLauncher::Impl::watch(Process* process) {
    pollfd fds[2] = {{process->pidfd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno != EINTR) {
                // Only a shortage of kernel memory gets here; try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            break;
        }
    }
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(process->pidfd), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    // Someone else reaped it (SIGCHLD ignored): the status is lost.
    const int exitCode = result == 0 ? exitCodeOf(info) : -1;
    {
        std::lock_guard lock(mutex);
        process->ended = true;
        completions.push_back({process, exitCode});
    }
    post();
}

// Asks the launcher's thread to deliver what has arrived; safe from any thread.
void ProcessLauncher::Impl::post() {
    QMetaObject::invokeMethod(
        q, [this] { deliver(); }, Qt::QueuedConnection);
}

// Hands the completions to the handler one at a time. A handler that runs an event loop of
// its own gets no completion nested inside it: the outer call goes on once it has returned.
void ProcessLauncher::Impl::deliver() {
    if (delivering) {
        return;
    }
    delivering = true;
    try {
        for (;;) {
            std::unique_ptr<Process> process;
            int exitCode = 0;
            {
                std::lock_guard lock(mutex);
                if (completions.empty()) {
                    break;
                }
                const Completion next = completions.front();
                completions.pop_front();
                exitCode = next.exitCode;
                for (auto it = processes.begin(); it != processes.end(); ++it) {
                    if (it->get() == next.process) {
                        process = std::move(*it);
                        processes.erase(it);
                        break;
                    }
                }
            }
            if (!process) {
                continue;
            }
            // The watcher has queued its completion and is on its way out.
            process->watcher.join();
            closeDescriptor(process->pidfd);
            // A copy: the handler may replace itself.
            if (const CompletedHandler handler = completed) {
                handler(process->fileName, process->identifier, exitCode, false);
            }
        }
    } catch (...) {
        delivering = false;
        // The exception goes on to the application's hook; later completions are not lost.
        bool more;
        {
            std::lock_guard lock(mutex);
            more = !completions.empty();
        }
        if (more) {
            post();
        }
        throw;
    }
    delivering = false;
}

bool ProcessLauncher::Impl::launchFailed(const QString& fileName, const QString& identifier,
                                         int error) {
    if (const LaunchFailedHandler handler = failed) {
        handler(fileName, identifier, error, errorText(error));
    }
    return false;
}

ProcessLauncher::Impl::Process* ProcessLauncher::Impl::findLive(const QString& fileName,
                                                                const QString& identifier) {
    for (const auto& process : processes) {
        if (process->ended || process->identifier != identifier ||
            process->fileName.compare(fileName, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Ended, but its watcher has not seen it yet: the process is gone all the same.
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(process->pidfd), &info,
                     WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0) {
            continue;
        }
        return process.get();
    }
    return nullptr;
}

ProcessLauncher::ProcessLauncher(QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>()) {
    m_impl->q = this;
    m_impl->stopEvent = ::eventfd(0, EFD_CLOEXEC);
    if (m_impl->stopEvent < 0) {
        const int error = errno;
        throw EOSError(QStringLiteral("%1, %2").arg(error).arg(errorText(error)));
    }
}

// Stops watching without waiting for the processes: they keep running.
ProcessLauncher::~ProcessLauncher() {
    const eventfd_t stop = 1;
    ::eventfd_write(m_impl->stopEvent, stop);
    for (const auto& process : m_impl->processes) {
        if (process->watcher.joinable()) {
            process->watcher.join();
        }
    }
    for (const auto& process : m_impl->processes) {
        closeDescriptor(process->pidfd);
    }
    closeDescriptor(m_impl->stopEvent);
}

void ProcessLauncher::setOnCompleted(CompletedHandler handler) {
    m_impl->completed = std::move(handler);
}

void ProcessLauncher::setOnLaunchFailed(LaunchFailedHandler handler) {
    m_impl->failed = std::move(handler);
}

bool ProcessLauncher::start(const QString& fileName, const QString& argument,
                            const QString& workingFolder, const QString& identifier) {
    // Everything the child needs is ready before the fork: it may not allocate.
    const QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    QByteArray program = QFile::encodeName(fileName);
    QByteArray parameter = argument.toLocal8Bit();
    const QByteArray folder = QFile::encodeName(workingFolder);
    if (fileName.contains(QChar(0)) || argument.contains(QChar(0)) ||
        workingFolder.contains(QChar(0))) {
        return m_impl->launchFailed(fileName, identifier, EINVAL);
    }
    char* const argv[] = {program.data(), parameter.data(), nullptr};
    const char* const folderPath = workingFolder.isEmpty() ? nullptr : folder.constData();

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return m_impl->launchFailed(fileName, identifier, errno);
    }
    // No handler of the agent may run in the child before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errorPipe[0]);
        runChild(path.constData(), argv, folderPath, errorPipe[1]);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    closeDescriptor(errorPipe[1]);
    if (pid < 0) {
        closeDescriptor(errorPipe[0]);
        return m_impl->launchFailed(fileName, identifier, forkError);
    }

    // The child is not reaped before this descriptor is closed, so its id cannot be reused.
    int pidfd = openProcess(pid);
    int error = pidfd < 0 ? errno : 0;

    // Wait until execve has run (the pipe closes) or reported its failure.
    const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
    while (error == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{errorPipe[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<qint64>(left.count(), 0)));
        if (ready < 0) {
            if (errno != EINTR) {
                error = errno;
            }
            continue;
        }
        if (ready == 0) {
            break; // still loading: counts as started
        }
        int childError = 0;
        ssize_t got;
        do {
            got = ::read(errorPipe[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof childError)) {
            error = childError;
        } else if (got < 0) {
            error = errno;
        }
        break;
    }
    closeDescriptor(errorPipe[0]);

    auto process = std::make_unique<Impl::Process>();
    process->fileName = fileName;
    process->identifier = identifier;
    process->pid = pid;
    process->pidfd = pidfd;
    Impl::Process* const watched = process.get();
    if (error == 0) {
        std::lock_guard lock(m_impl->mutex);
        m_impl->processes.push_back(std::move(process));
        try {
            watched->watcher =
                std::thread([impl = m_impl.get(), watched] { impl->watch(watched); });
            return true;
        } catch (const std::system_error& e) {
            error = e.code().value();
            process = std::move(m_impl->processes.back());
            m_impl->processes.pop_back();
        }
    }
    // A child that failed, or one nobody could watch, does not run on unseen.
    if (pidfd >= 0) {
        sendSignal(pidfd, SIGKILL);
    } else {
        ::kill(pid, SIGKILL);
    }
    reap(pidfd, pid);
    closeDescriptor(process->pidfd);
    return m_impl->launchFailed(fileName, identifier, error);
}

bool ProcessLauncher::kill(const QString& fileName, const QString& identifier) {
    std::lock_guard lock(m_impl->mutex);
    Impl::Process* const process = m_impl->findLive(fileName, identifier);
    return process != nullptr && sendSignal(process->pidfd, SIGKILL) == 0;
}

qint64 ProcessLauncher::processId(const QString& fileName, const QString& identifier) const {
    std::lock_guard lock(m_impl->mutex);
    Impl::Process* const process = m_impl->findLive(fileName, identifier);
    return process != nullptr ? process->pid : 0;
}

} // namespace kv

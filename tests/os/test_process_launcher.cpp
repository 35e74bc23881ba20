/*
 * Runs real shell scripts through ProcessLauncher and checks what it reports about them and what
 * it leaves behind. The fixture writes the scripts into a temporary directory, and record()
 * installs handlers that append each completion or failure to vectors in the fixture. Failures are
 * expected before start() returns, while completions arrive through the event loop, so a test has
 * to wait for them before it looks. Two tests install their own completion handlers, which hold
 * one script back with a trigger file to fix the order in which processes end. Linux is assumed,
 * since descriptors and signal masks are read from /proc.
 */
#include "common/Exceptions.h"
#include "os/ProcessLauncher.h"
#include "support/QtPrinters.h"
#include "support/Wait.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv {
namespace {

constexpr int kWait = 20000;

// record() fills this by position, so the order of the fields must match the braces there.
struct Completion {
    QString fileName;
    QString identifier;
    int exitCode = 0;
    bool timedOut = false;
    // Worked out inside the handler, because only there is the current thread the one that
    // delivered the call.
    bool onMainThread = false;
};

struct Failure {
    QString fileName;
    QString identifier;
    int errorCode = 0;
    QString message;
};

// QDir::System is needed because pipes and sockets appear here as links to no real file, which
// QDir::Files alone leaves out. Compare two counts rather than rely on one, as the test program
// has descriptors of its own.
int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

// A process the launcher let go of: killed and reaped when the test ends.
class Orphan {
public:
    // The pid must be a child of this process, or waitpid cannot reap it.
    explicit Orphan(pid_t pid) : m_pid(pid) {}
    ~Orphan() {
        // kill() with 0 would signal the test's own process group, and with -1 every process it
        // may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid twice, the second time when the number may already
    // belong to another process.
    Orphan(const Orphan&) = delete;
    Orphan& operator=(const Orphan&) = delete;

private:
    pid_t m_pid;
};

// A launcher whose event handling catches what a completion handler throws, as the
// application's exception hook does.
class CatchingLauncher : public ProcessLauncher {
public:
    std::vector<QString> caught;

protected:
    // Stops the exception before it unwinds into Qt's event loop. Only Exception and its
    // subclasses are caught; anything else still propagates.
    bool event(QEvent* event) override {
        try {
            return ProcessLauncher::event(event);
        } catch (const Exception& e) {
            caught.push_back(e.message());
            return true;
        }
    }
};

// Counts the queued calls the launcher receives, delivered or not.
class QueuedCallCounter : public QObject {
public:
    int count = 0;

protected:
    // A filter runs before the watched object handles the event, so the count rises even if the
    // launcher then does nothing with the call. Passing on the base result lets the event continue
    // to the launcher.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Each test gets a fresh fixture, so the directory and both vectors start empty. Launchers are
// locals of the test bodies and are destroyed before the fixture their handlers point to.
class ProcessLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Builds the name without checking that it exists, so it also serves for files and folders
    // that are meant to be missing.
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Executable by default; pass other permissions to get a file that may not be run. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    QString writeFile(const QString& name, const QByteArray& content,
                      QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before anyone runs it, since executing a file still open for writing can fail
        // with ETXTBSY.
        file.close();
        EXPECT_TRUE(file.setPermissions(permissions));
        return file.fileName();
    }
    // The body goes in unescaped, so callers quote for the shell themselves.
    QString script(const QString& name, const QByteArray& body) const {
        return writeFile(name, "#!/bin/sh\n" + body + '\n');
    }
    // A missing file and an empty one both give an empty array, so the caller's comparison fails
    // instead of the read.
    QByteArray readFile(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void record(ProcessLauncher& launcher) {
        launcher.setOnCompleted([this](const QString& fileName, const QString& identifier,
                                       int exitCode, bool timedOut) {
            completions.push_back({fileName, identifier, exitCode, timedOut,
                                   QThread::currentThread() == qApp->thread()});
        });
        launcher.setOnLaunchFailed([this](const QString& fileName, const QString& identifier,
                                          int errorCode, const QString& message) {
            failures.push_back({fileName, identifier, errorCode, message});
        });
    }
    // Counts from the start of the test, not from the last call: after waiting for 1, pass 2 to
    // wait for one more. More may have arrived than asked for.
    bool waitForCompletions(std::size_t count) {
        return test::waitUntil([&] { return completions.size() >= count; }, kWait);
    }

    QTemporaryDir m_dir;
    std::vector<Completion> completions;
    std::vector<Failure> failures;
};

TEST_F(ProcessLauncherTest, RunsWithOneArgumentInTheWorkingFolderAndReportsOnTheMainThread) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("work folder")));
    // Writes four lines: working folder, number of arguments, first argument and the variable.
    // Exit status 3 cannot be mistaken for a default 0.
    const QString program = script(QStringLiteral("report.sh"),
                                   "printf '%s\\n' \"$PWD\" \"$#\" \"$1\" \"$KV_LAUNCH\" > '" +
                                       path(QStringLiteral("report.txt")).toUtf8() + "'\nexit 3");
    qputenv("KV_LAUNCH", "inherited");
    ProcessLauncher launcher;
    record(launcher);
    // Spaces, quotes and $(id) would be split or expanded if the argument passed through a shell,
    // and the last letter checks the encoding. The script must see a count of 1 and the same
    // bytes.
    const QString argument = QStringLiteral("/tmp/a b=c  'd' $(id) ü");

    EXPECT_TRUE(launcher.start(program, argument, path(QStringLiteral("work folder")),
                               QStringLiteral("applet-7")));
    qunsetenv("KV_LAUNCH");

    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(completions[0].fileName, program);
    EXPECT_EQ(completions[0].identifier, QStringLiteral("applet-7"));
    EXPECT_EQ(completions[0].exitCode, 3);
    EXPECT_FALSE(completions[0].timedOut);
    EXPECT_TRUE(completions[0].onMainThread);
    EXPECT_EQ(readFile(QStringLiteral("report.txt")), path(QStringLiteral("work folder")).toUtf8() +
                                                          "\n1\n" + argument.toUtf8() +
                                                          "\ninherited\n");
    EXPECT_TRUE(failures.empty());
}

// The kill cases signal $$, the script's own shell, so it dies by the signal instead of exiting:
// SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
TEST_F(ProcessLauncherTest, ReportsTheExitStatusOr128PlusTheSignal) {
    const struct {
        const char* body;
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -HUP $$", 128 + SIGHUP},
    };
    ProcessLauncher launcher;
    record(launcher);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString program = script(QStringLiteral("case%1.sh").arg(i), cases[i].body);
        // The identifier is the case's index, because the scripts run side by side and may
        // complete in any order; the loop below uses it to find the expected code.
        ASSERT_TRUE(launcher.start(program, QString(), m_dir.path(), QString::number(i)));
    }
    ASSERT_TRUE(waitForCompletions(std::size(cases)));
    for (const Completion& completion : completions) {
        SCOPED_TRACE(completion.identifier.toStdString());
        EXPECT_EQ(completion.exitCode, cases[completion.identifier.toUInt()].exitCode);
    }
}

TEST_F(ProcessLauncherTest, StartsWithDefaultSignalsInASessionOfItsOwnWithoutTheAgentsFiles) {
    const int inherited = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(inherited, 0);
    // Ignored signals and the blocked mask both survive exec, so setting them here gives the
    // launcher something it has to reset in the child.
    struct sigaction ignore {};
    struct sigaction previousInt {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previousInt);
    sigset_t usr1;
    sigset_t previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);

    // Fields 1, 5 and 6 of stat are process id, group and session; they stay in place only while
    // the script's name has no space. Then come the open descriptors, one per line, and the signal
    // masks, which grep reads from its own status after replacing the shell.
    const QString program = script(QStringLiteral("status.sh"),
                                   "exec > '" + path(QStringLiteral("status.txt")).toUtf8() +
                                       "'\ncut -d ' ' -f 1,5,6 /proc/$$/stat\nls /proc/$$/fd\n"
                                       "exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
    ProcessLauncher launcher;
    record(launcher);
    // Kept in a variable and asserted later, because a failing ASSERT returns at once and would
    // leave the signal settings changed for the tests that follow.
    const bool started = launcher.start(program, QString(), m_dir.path(), QStringLiteral("s"));

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::close(inherited);
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitForCompletions(1));
    ASSERT_EQ(completions[0].exitCode, 0);

    const QList<QByteArray> lines = readFile(QStringLiteral("status.txt")).split('\n');
    ASSERT_GE(lines.size(), 4);
    // Process id, process group and session: all its own.
    const QList<QByteArray> ids = lines[0].split(' ');
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_FALSE(lines.contains(QByteArray::number(inherited)));
    // Each mask is hexadecimal with signal n at bit n-1. An inherited SIGUSR1 block (10) would
    // show as ...0200 here, and an ignored SIGINT (2) as ...0002 in SigIgn.
    EXPECT_TRUE(lines.contains("SigBlk:\t0000000000000000"));
    EXPECT_TRUE(lines.contains("SigIgn:\t0000000000000000"));
}

TEST_F(ProcessLauncherTest, ReportsAFailedStartBeforeReturning) {
    const QString text = writeFile(QStringLiteral("notes.txt"), "echo hello\n",
                                   QFile::ReadOwner | QFile::WriteOwner);
    // Executable, but with neither a #! line nor a binary format, so exec gives ENOEXEC. A
    // launcher that fell back to a shell would run it instead.
    const QString data = writeFile(QStringLiteral("data.bin"), "not a program\n");
    const QString good = script(QStringLiteral("good.sh"), "exit 0");
    const struct {
        QString program;
        QString folder;
        int errorCode;
    } cases[] = {
        {path(QStringLiteral("missing.sh")), m_dir.path(), ENOENT},
        {text, m_dir.path(), EACCES},
        {data, m_dir.path(), ENOEXEC},
        {m_dir.path(), m_dir.path(), EACCES},
        {good, path(QStringLiteral("no such folder")), ENOENT},
    };
    ProcessLauncher launcher;
    record(launcher);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // Cleared each round so that the size check counts this start alone. No events are
        // processed in between, so the handler must have run inside start().
        failures.clear();
        EXPECT_FALSE(
            launcher.start(c.program, QStringLiteral("x"), c.folder, QStringLiteral("id")));
        ASSERT_EQ(failures.size(), 1U);
        EXPECT_EQ(failures[0].fileName, c.program);
        EXPECT_EQ(failures[0].identifier, QStringLiteral("id"));
        EXPECT_EQ(failures[0].errorCode, c.errorCode);
        EXPECT_EQ(failures[0].message, QString::fromLocal8Bit(std::strerror(c.errorCode)));
        EXPECT_EQ(launcher.processId(c.program, QStringLiteral("id")), 0);
    }
    // Only the last case is still recorded, the missing working folder.
    EXPECT_EQ(failures[0].message, QStringLiteral("No such file or directory"));
    EXPECT_EQ(std::strcmp(std::strerror(ENOEXEC), "Exec format error"), 0);

    // Replaces the recording handler. What it throws must come out of start() to the caller.
    launcher.setOnLaunchFailed([](const QString& fileName, const QString&, int, const QString& m) {
        throw EOSError(QStringLiteral("%1: %2").arg(fileName, m));
    });
    try {
        launcher.start(data, QString(), m_dir.path(), QStringLiteral("id"));
        ADD_FAILURE() << "start() returned";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.message(), data + QStringLiteral(": Exec format error"));
    }
    // Failed starts leave nothing to complete.
    QCoreApplication::processEvents();
    EXPECT_TRUE(completions.empty());
}

TEST_F(ProcessLauncherTest, KillsALiveProcessByNameInAnyLetterCaseAndIdentifier) {
    // exec puts sleep in the shell's own process, so killing that pid ends the sleep too instead
    // of leaving it behind.
    const QString program = script(QStringLiteral("Sleeper.sh"), "exec sleep 60");
    ProcessLauncher launcher;
    record(launcher);
    ASSERT_TRUE(launcher.start(program, QString(), m_dir.path(), QStringLiteral("one")));
    ASSERT_TRUE(launcher.start(program, QString(), m_dir.path(), QStringLiteral("two")));

    EXPECT_FALSE(launcher.kill(program, QStringLiteral("three")));
    // File names match in any letter case, identifiers only exactly.
    EXPECT_FALSE(launcher.kill(program, QStringLiteral("ONE")));
    EXPECT_FALSE(launcher.kill(path(QStringLiteral("other.sh")), QStringLiteral("one")));
    EXPECT_NE(launcher.processId(program.toUpper(), QStringLiteral("one")), 0);
    EXPECT_TRUE(launcher.kill(program.toUpper(), QStringLiteral("one")));

    ASSERT_TRUE(waitForCompletions(1));
    EXPECT_EQ(completions[0].identifier, QStringLiteral("one"));
    // SIGKILL is 9, so the code is 137.
    EXPECT_EQ(completions[0].exitCode, 128 + SIGKILL);
    // Once the completion has been delivered the entry is gone: kill() returns false and
    // processId() 0.
    EXPECT_FALSE(launcher.kill(program, QStringLiteral("one")));
    EXPECT_EQ(launcher.processId(program, QStringLiteral("one")), 0);

    EXPECT_TRUE(launcher.kill(program.toLower(), QStringLiteral("two")));
    ASSERT_TRUE(waitForCompletions(2));
    EXPECT_EQ(completions[1].identifier, QStringLiteral("two"));
    EXPECT_FALSE(launcher.kill(program, QStringLiteral("two")));
}

TEST_F(ProcessLauncherTest, DeliversOneCompletionAtATimeToAHandlerWithItsOwnEventLoop) {
    const QString trigger = path(QStringLiteral("go"));
    const QString first = script(QStringLiteral("first.sh"), "exit 1");
    // Loops until the trigger file exists, so it cannot end before the first script's handler
    // creates that file.
    const QString second = script(QStringLiteral("second.sh"),
                                  "while [ ! -e '" + trigger.toUtf8() + "' ]; do sleep 0.01; done");
    ProcessLauncher launcher;
    QueuedCallCounter calls;
    launcher.installEventFilter(&calls);
    std::vector<QString> trace;
    int depth = 0;
    launcher.setOnCompleted([&](const QString&, const QString& identifier, int, bool) {
        trace.push_back(QStringLiteral("begin ") + identifier);
        // A completion delivered from inside this handler would make the depth 2.
        EXPECT_EQ(++depth, 1);
        if (identifier == QStringLiteral("first")) {
            // The second ends, and its queued call arrives, while this handler's loop runs.
            const int before = calls.count;
            QFile go(trigger);
            // Opening for writing is enough to create the file and release the second script. The
            // count was taken before this, so the call that follows cannot be missed.
            EXPECT_TRUE(go.open(QIODevice::WriteOnly));
            EXPECT_TRUE(test::waitUntil([&] { return calls.count > before; }, kWait));
        }
        trace.push_back(QStringLiteral("end ") + identifier);
        --depth;
    });
    // Started first although it ends last, so the expected order is that of completion, not of
    // starting.
    ASSERT_TRUE(launcher.start(second, QString(), m_dir.path(), QStringLiteral("second")));
    ASSERT_TRUE(launcher.start(first, QString(), m_dir.path(), QStringLiteral("first")));

    ASSERT_TRUE(test::waitUntil([&] { return trace.size() == 4; }, kWait));
    EXPECT_EQ(trace,
              (std::vector<QString>{QStringLiteral("begin first"), QStringLiteral("end first"),
                                    QStringLiteral("begin second"), QStringLiteral("end second")}));
}

TEST_F(ProcessLauncherTest, AThrowingHandlerLosesNoLaterCompletion) {
    const QString trigger = path(QStringLiteral("go"));
    const QString first = script(QStringLiteral("first.sh"), "exit 1");
    const QString second = script(QStringLiteral("second.sh"),
                                  "while [ ! -e '" + trigger.toUtf8() + "' ]; do sleep 0.01; done");
    CatchingLauncher launcher;
    QueuedCallCounter calls;
    launcher.installEventFilter(&calls);
    std::vector<QString> delivered;
    launcher.setOnCompleted([&](const QString&, const QString& identifier, int, bool) {
        // Recorded before the throw, so the first completion counts as delivered too.
        delivered.push_back(identifier);
        if (identifier == QStringLiteral("first")) {
            // The second's queued call is spent while this runs; only a new one can deliver it.
            const int before = calls.count;
            QFile go(trigger);
            EXPECT_TRUE(go.open(QIODevice::WriteOnly));
            EXPECT_TRUE(test::waitUntil([&] { return calls.count > before; }, kWait));
            // Unwinds through the launcher's delivery code into CatchingLauncher::event(), so the
            // launcher must still arrange delivery of the second completion on its way out.
            throw EOSError(QStringLiteral("handler failed"));
        }
    });
    ASSERT_TRUE(launcher.start(second, QString(), m_dir.path(), QStringLiteral("second")));
    ASSERT_TRUE(launcher.start(first, QString(), m_dir.path(), QStringLiteral("first")));

    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }, kWait));
    EXPECT_EQ(delivered, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second")}));
    // Exactly one message: the second handler call does not throw, and the first must not be
    // repeated.
    EXPECT_EQ(launcher.caught, std::vector<QString>{QStringLiteral("handler failed")});
}

TEST_F(ProcessLauncherTest, LeavesProcessesRunningAndNoDescriptorsBehind) {
    const QString quick = script(QStringLiteral("quick.sh"), "exit 0");
    const QString sleeper = script(QStringLiteral("sleeper.sh"), "exec sleep 60");
    // Taken before the launcher exists, so the later counts show what it adds.
    const int before = openDescriptors();
    pid_t pid = 0;
    {
        ProcessLauncher launcher;
        record(launcher);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(launcher.start(quick, QString(), m_dir.path(), QString::number(i)));
        }
        // A failed start is included so that descriptors opened for it are checked for leaks as
        // well.
        EXPECT_FALSE(launcher.start(quick, QString(), path(QStringLiteral("gone")), QString()));
        ASSERT_TRUE(waitForCompletions(3));
        EXPECT_EQ(openDescriptors(), before + 1); // the launcher's stop signal

        ASSERT_TRUE(launcher.start(sleeper, QString(), m_dir.path(), QStringLiteral("s")));
        // Read while the launcher is alive, as the pid is needed after it is gone.
        pid = static_cast<pid_t>(launcher.processId(sleeper, QStringLiteral("s")));
        ASSERT_GT(pid, 0);
    }
    // Created before the remaining checks, so the sleeper is killed and reaped even if one of them
    // fails.
    const Orphan orphan(pid);
    EXPECT_EQ(openDescriptors(), before);
    siginfo_t info{};
    // WNOHANG returns 0 and leaves si_pid at 0 while the child is still running. WNOWAIT leaves an
    // ended child unreaped, so that Orphan can still collect it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the process ended with the launcher";
}

} // namespace
} // namespace kv

/*
 * Checks that one SingleInstance per name and folder wins, that a later one can wake it or send it
 * a command, and which folder is chosen for the lock. Instances in these tests live in one process
 * and meet only through the folder they share, so each test passes that folder explicitly or
 * steers defaultFolder with environment variables. Messages from the first instance's socket
 * arrive later, so the tests wait for them with waitUntil. The tests that hand folders to another
 * user need root and are skipped otherwise.
 */
#include "common/Exceptions.h"
#include "os/SingleInstance.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

using test::ScopedVariable;
using test::TestEnvironment;
using test::waitUntil;

// Collects the messages an instance reports. The reporter captures this, so a Recorder must stay
// in place and outlive the instance that holds the reporter; the tests therefore declare it first.
struct Recorder {
    QStringList messages;
    SingleInstance::Reporter reporter() {
        return [this](const Exception& e) {
            messages << e.message();
        };
    }
};

TEST(SingleInstance, SecondInstanceIsToldAndWakesTheFirst) {
    TestEnvironment env;
    Recorder firstLog;
    Recorder secondLog;
    const QString name = QStringLiteral("kvebizcc");
    // Held by pointer so that the test can end this instance midway with reset while the others
    // live on.
    auto first = std::make_unique<SingleInstance>(nullptr, name, env.root(), firstLog.reporter());
    ASSERT_TRUE(first->start());
    EXPECT_FALSE(first->isSecondInstance());
    int activations = 0;
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++activations; });

    SingleInstance second(nullptr, name, env.root(), secondLog.reporter());
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(second.isSecondInstance());
    EXPECT_EQ(secondLog.messages,
              QStringList{QStringLiteral("Another instance of this application appears to be "
                                         "running. You must \r\nclose any previous instances "
                                         "before continuing. ")});
    second.activateFirstInstance();
    // The wake-up travels between the two instances and is not there yet when
    // activateFirstInstance returns.
    EXPECT_TRUE(waitUntil([&] { return activations == 1; }));
    EXPECT_TRUE(firstLog.messages.isEmpty());

    // Another program of the user may send one line: a command, not an activation.
    QStringList commands;
    QObject::connect(first.get(), &SingleInstance::commandReceived,
                     [&](const QString& c) { commands << c; });
    // One well-formed line, 2000 bytes without a line end, and two lines in one message; just the
    // first may come out as a command.
    for (const QByteArray& sent : {QByteArray("syscommand frmMessages 2350\n"),
                                   QByteArray(2000, 'x'), QByteArray("two\nlines\n")}) {
        QLocalSocket client;
        client.connectToServer(env.root() + QStringLiteral("/kvebizcc.instance"));
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(sent);
        client.waitForBytesWritten(2000);
        client.disconnectFromServer();
    }
    EXPECT_TRUE(waitUntil([&] { return !commands.isEmpty(); }));
    // The condition is never true, so this simply lets 200 ms pass. A refused text that was
    // delivered late after all would then show up in the comparison below.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(commands, QStringList(QStringLiteral("syscommand frmMessages 2350")))
        << "an over-long or many-line text is ignored";
    // Still the one activation from before: the command line did not count as a wake-up.
    EXPECT_EQ(activations, 1);

    // Another program name is another instance; the first one ending frees the name.
    SingleInstance other(nullptr, QStringLiteral("other"), env.root(), {});
    EXPECT_TRUE(other.start());
    // Destroying the first instance must release its lock, or third could not start under the same
    // name. The instance called second never held it.
    first.reset();
    SingleInstance third(nullptr, name, env.root(), {});
    EXPECT_TRUE(third.start());
}

TEST(SingleInstance, ALockThatCannotBeCheckedCountsAsAnotherInstance) {
    TestEnvironment env;
    // A regular file stands where the path needs a folder, so file/x cannot exist and no lock can
    // be made there. The instance must then refuse to start and report why, rather than run
    // unchecked.
    env.writeFile(QStringLiteral("file"), "not a folder");
    Recorder log;
    SingleInstance instance(nullptr, QStringLiteral("kvebizcc"), env.path(QStringLiteral("file/x")),
                            log.reporter());
    EXPECT_FALSE(instance.start());
    EXPECT_TRUE(instance.isSecondInstance());
    ASSERT_EQ(log.messages.size(), 1);
    EXPECT_TRUE(log.messages[0].startsWith(QStringLiteral(
        "Unable to verify that Mutex already exists! An Exception was raised with the message : ")))
        << log.messages[0].toStdString();
}

// Hands a path to another numeric user and group and tells whether that worked. Changing the owner
// takes privileges, which is why the callers skip themselves unless they run as root.
bool giveAway(const QString& path) {
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

TEST(SingleInstance, ALockPlantedInTheSharedTemporaryFolderDoesNotStopTheAgent) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant a folder owned by another user";
    }
    // Another user made the runtime folder Qt would fall back to, and a lock of a live process
    // beside it, in a temporary folder every user may write to.
    TestEnvironment env;
    const QString tmp = env.path(QStringLiteral("tmp"));
    // World-writable with the sticky bit, the usual mode of a shared temporary folder.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    const QString runtime = tmp + QStringLiteral("/runtime-") +
                            QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(giveAway(runtime));
    QLockFile planted(tmp + QStringLiteral("/kvebizcc.lock"));
    // The lock is taken before its file is given away, so it names this running process and cannot
    // pass for a stale one.
    ASSERT_TRUE(planted.tryLock(0));
    ASSERT_TRUE(giveAway(planted.fileName()));
    const QString cache = env.path(QStringLiteral("cache"));
    // All three variables must be in place before defaultFolder reads the environment. With no
    // runtime folder set, the answer has to come from the cache path and not from anything under
    // tmp.
    const ScopedVariable tmpdir("TMPDIR", &tmp);
    const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", nullptr);
    const ScopedVariable cacheHome("XDG_CACHE_HOME", &cache);

    const QString folder = SingleInstance::defaultFolder();
    EXPECT_EQ(folder, cache + QStringLiteral("/kvebizcc"));
    Recorder log;
    SingleInstance instance(nullptr, QStringLiteral("kvebizcc"), folder, log.reporter());
    EXPECT_TRUE(instance.start()) << log.messages.join(u'\n').toStdString();
    EXPECT_TRUE(log.messages.isEmpty()) << log.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::permissionBits(folder), 0700u);
}

// The runtime folder is accepted when it is a real folder, given by an absolute path, owned by the
// user and closed to others. Each row of the table but the first breaks one of these conditions
// and must lead to the cache folder.
TEST(SingleInstance, TheRuntimeFolderCountsOnlyWhenItIsTheUsersAlone) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    TestEnvironment env;
    const QString cache = env.path(QStringLiteral("cache"));
    const ScopedVariable cacheHome("XDG_CACHE_HOME", &cache);
    const QString fallback = cache + QStringLiteral("/kvebizcc");
    // The mode is set in a separate step because the one mkpath gives depends on the process
    // umask.
    const auto folder = [&](const char* name, mode_t mode) {
        const QString path = env.path(QString::fromLatin1(name));
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString own = folder("own", 0700);
    const QString open = folder("open", 0755);
    const QString foreign = folder("foreign", 0700);
    ASSERT_TRUE(giveAway(foreign));
    const QString link = env.path(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(own, link));
    const struct {
        const char* what;
        std::optional<QString> runtime;
        QString expected;
    } cases[] = {
        {"the user's own, 0700", own, own},
        {"open to others", open, fallback},
        {"another user's", foreign, fallback},
        {"a link to the user's own", link, fallback},
        {"missing", env.path(QStringLiteral("missing")), fallback},
        {"relative", QStringLiteral("own"), fallback},
        {"unset", std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round of the loop, so each row starts from its own setting; an empty
        // optional passes a null pointer, which leaves the variable unset.
        const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", c.runtime ? &*c.runtime : nullptr);
        EXPECT_EQ(SingleInstance::defaultFolder(), c.expected);
    }
    EXPECT_EQ(test::permissionBits(fallback), 0700u);
    EXPECT_EQ(test::permissionBits(open), 0755u) << "not the agent's to change";

    // A cache folder someone else made is not taken either: the state folder is next.
    ASSERT_TRUE(QDir(fallback).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(fallback));
    ASSERT_TRUE(giveAway(fallback));
    const QString state = env.path(QStringLiteral("state"));
    const ScopedVariable stateHome("XDG_STATE_HOME", &state);
    const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(SingleInstance::defaultFolder(), state + QStringLiteral("/kvebizcc"));
    EXPECT_EQ(test::permissionBits(state + QStringLiteral("/kvebizcc")), 0700u);
}

// The rule goes by owner and not by name: "b" differs from "a" and is still refused, with the
// owner's object name in the message.
TEST(SingleInstance, OneComponentPerOwner) {
    TestEnvironment env;
    QObject owner;
    owner.setObjectName(QStringLiteral("frmCC"));
    new SingleInstance(&owner, QStringLiteral("a"), env.root(), {});
    try {
        SingleInstance duplicate(&owner, QStringLiteral("b"), env.root(), {});
        FAIL() << "a second component was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("OneInstance component duplicated in frmCC"));
    }
}

} // namespace
} // namespace kv

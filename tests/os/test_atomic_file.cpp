// Replacing files the agent writes, and files other programs hand it.
#include "common/Exceptions.h"
#include "os/AtomicFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Runs body in a child process whose files may not grow past fileSizeLimit bytes (as on a full
// disk), as nobody when the test runs as root, who could write into any folder. The child's
// exit status: 0 when body returned true.
int inLimitedChild(rlim_t fileSizeLimit, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        if (::geteuid() == 0 && !becomeNobody()) {
            ::_exit(98);
        }
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ::_exit(body() ? 0 : 1);
        } catch (...) {
            ::_exit(97); // never back into the test runner in a second process
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class RewriteFile : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(env.path(QStringLiteral("closed")));
        env.writeFile(QStringLiteral("closed/request.txt"), kOld);
        ::chmod(QFile::encodeName(env.root()).constData(), 0755);
        ::chmod(QFile::encodeName(file()).constData(), 0666);
        ::chmod(QFile::encodeName(env.path(QStringLiteral("closed"))).constData(), 0555);
        if (::geteuid() == 0 && !nobodyCanWrite(file())) {
            GTEST_SKIP() << "running as root, and nobody cannot reach the test's files here";
        }
    }
    void TearDown() override {
        ::chmod(QFile::encodeName(env.path(QStringLiteral("closed"))).constData(), 0755);
    }
    QString file() const { return env.path(QStringLiteral("closed/request.txt")); }

    static inline const QByteArray kOld = "command=dwncat\nuser=jan\n";
    TestEnvironment env;
};

TEST_F(RewriteFile, AFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
    for (const QByteArray& content :
         {QByteArray("command=dwncat\r\nuser=jan\r\nexception=longer\r\n"), QByteArray("short")}) {
        SCOPED_TRACE(content.toStdString());
        EXPECT_EQ(inLimitedChild(RLIM_INFINITY,
                                 [&] {
                                     rewriteFile(file(), content, 0600);
                                     return true;
                                 }),
                  0);
        EXPECT_EQ(env.readFile(QStringLiteral("closed/request.txt")), content);
        EXPECT_EQ(permissionBits(file()), 0666u);
        EXPECT_EQ(QDir(env.path(QStringLiteral("closed"))).entryList(QDir::Files),
                  QStringList{QStringLiteral("request.txt")});
    }
}

TEST_F(RewriteFile, AFailureInPlaceLeavesTheOldContent) {
    // Room for three more bytes only: the longer content cannot be written.
    EXPECT_EQ(inLimitedChild(rlim_t(kOld.size() + 3),
                             [&] {
                                 try {
                                     rewriteFile(file(), kOld + "exception=no room\r\n", 0600);
                                     return false;
                                 } catch (const EOSError&) {
                                     return true;
                                 }
                             }),
              0);
    EXPECT_EQ(env.readFile(QStringLiteral("closed/request.txt")), kOld);
}

TEST_F(RewriteFile, LinksAreFollowedAndANewFileGetsTheModeAskedFor) {
    const QString link = env.path(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("target.txt")), link)); // dangling at first
    rewriteFile(env.path(QStringLiteral("new.txt")), "new", 0640);
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("new.txt"))), 0640u);

    env.writeFile(QStringLiteral("target.txt"), "old");
    ::chmod(QFile::encodeName(env.path(QStringLiteral("target.txt"))).constData(), 0604);
    rewriteFile(link, "through the link", 0600);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(env.readFile(QStringLiteral("target.txt")), QByteArray("through the link"));
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("target.txt"))), 0604u);

    EXPECT_THROW(rewriteFile(QStringLiteral("/dev/null"), "x", 0600), EOSError);
}

} // namespace
} // namespace kv::test

/*
 * Runs SystemShell against fake opener and printer scripts and compares the arguments they receive
 * with the expected ones. The fixture changes PATH for the whole process, so the original value is
 * saved before each test and put back afterwards. The scripts report through files, which
 * argumentsOf polls for, and a test that starts the same program twice has to remove the first
 * record in between.
 */
#include "os/Shell.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv {
namespace {

using test::TestEnvironment;

// Puts recording stand-ins for xdg-open and lp first on PATH; each writes its arguments, one
// per line, to <root>/<program>.args.
class ShellTest : public ::testing::Test {
protected:
    // Each script writes a temporary file and then renames it, so a reader that finds the .args
    // file finds it complete.
    void SetUp() override {
        m_savedPath = qgetenv("PATH");
        for (const char* program : {"xdg-open", "lp"}) {
            const QString name = QString::fromLatin1(program);
            env.writeFile(QStringLiteral("bin/") + name,
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                              env.path(name + QStringLiteral(".args.tmp")).toUtf8() + "\"\nmv \"" +
                              env.path(name + QStringLiteral(".args.tmp")).toUtf8() + "\" \"" +
                              env.path(name + QStringLiteral(".args")).toUtf8() + "\"\n");
            // A written file needs the execute bit before it can be started as a program.
            QFile::setPermissions(env.path(QStringLiteral("bin/") + name),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The old PATH stays behind the new folder because the scripts themselves still need mv.
        qputenv("PATH", env.path(QStringLiteral("bin")).toUtf8() + ':' + m_savedPath);
    }
    void TearDown() override { qputenv("PATH", m_savedPath); }

    // The arguments the stand-in received, once it has run.
    QByteArray argumentsOf(const char* program) const {
        const QString path = env.path(QString::fromLatin1(program) + QStringLiteral(".args"));
        // Waits at most 500 times 10 ms, about five seconds, and then reads whether or not the
        // file has come.
        for (int i = 0; i < 500 && !QFile::exists(path); ++i) {
            QThread::msleep(10);
        }
        return env.readFile(QString::fromLatin1(program) + QStringLiteral(".args"));
    }

    TestEnvironment env;
    SystemShell shell;

private:
    QByteArray m_savedPath;
};

TEST_F(ShellTest, OpensAddressesAndFilesAsOneArgument) {
    EXPECT_EQ(shell.execute(QStringLiteral("open"),
                            QStringLiteral("mailto:a@b.example?subject=$(id)"), env.root()),
              SystemShell::kSuccess);
    EXPECT_EQ(argumentsOf("xdg-open"), QByteArray("mailto:a@b.example?subject=$(id)\n"));

    // With the old record still there, argumentsOf would return at once with the previous call's
    // arguments.
    QFile::remove(env.path(QStringLiteral("xdg-open.args")));
    env.writeFile(QStringLiteral("-n; rm x.txt"), "doc");
    EXPECT_EQ(shell.execute(QStringLiteral("open"), QStringLiteral("-n; rm x.txt"), env.root()),
              SystemShell::kSuccess);
    // The leading ./ keeps a name that starts with a dash from being read as an option.
    EXPECT_EQ(argumentsOf("xdg-open"), QByteArray("./-n; rm x.txt\n"));

    env.writeFile(QStringLiteral("report.txt"), "doc");
    EXPECT_EQ(
        shell.execute(QStringLiteral("print"), env.path(QStringLiteral("report.txt")), QString()),
        SystemShell::kSuccess);
    // For lp the separate -- ends the options, so the path after it can only be a file name.
    EXPECT_EQ(argumentsOf("lp"), "--\n" + env.path(QStringLiteral("report.txt")).toUtf8() + '\n');
}

TEST_F(ShellTest, AnswersWithTheShellsFailureCodes) {
    EXPECT_EQ(shell.execute(QStringLiteral("open"), env.path(QStringLiteral("missing.pdf")), {}),
              SystemShell::kFileNotFound);
    EXPECT_EQ(shell.execute(QStringLiteral("print"), QStringLiteral("missing.pdf"), env.root()),
              SystemShell::kFileNotFound);
    EXPECT_EQ(shell.execute(QStringLiteral("explore"), env.root(), {}),
              SystemShell::kNoAssociation);

    // An address is not looked up as a file, so with no opener on PATH the answer is a missing
    // association.
    qputenv("PATH", env.path(QStringLiteral("nothing-here")).toUtf8());
    EXPECT_EQ(shell.execute(QStringLiteral("open"), QStringLiteral("https://x.example"), {}),
              SystemShell::kNoAssociation);
}

} // namespace
} // namespace kv

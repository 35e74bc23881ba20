// kvebizcc-check as a real process: its settings beside itself, its password from standard
// input or a file, its exit status.
#include "server/PlatformFixture.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// The "=" and the "-" are part of the password, so it must arrive whole from both sources.
const QString kPassword = QStringLiteral("ida-Secret=2");

class CheckCommand : public PlatformTest {
protected:
    // A copy of kvebizcc-check in a folder of its own, with settings beside it for the platform.
    QString install() {
        // The program is copied, not run from where it was built, because the settings file has to
        // lie in the same folder, here "bin".
        const QString program = agentEnv.path(QStringLiteral("bin/kvebizcc-check"));
        // EXPECT, not ASSERT: an ASSERT macro returns without a value, which a function returning
        // QString cannot do. QFile::copy() fails when the target exists, so install() works once
        // per test.
        EXPECT_TRUE(QFile::copy(QStringLiteral(KVEBIZCC_CHECK_EXECUTABLE), program));
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=" + platform.url().toUtf8() + "\n");
        return program;
    }

    TestEnvironment agentEnv;
};

TEST_F(CheckCommand, ExitsZeroOnlyWhenTheLoginWorks) {
    addUser(QStringLiteral("ida"), kPassword);
    secrets << kPassword;
    ASSERT_TRUE(serve());
    const QString program = install();
    // The line end is not part of the password: the login works only if the command drops it, here
    // as on standard input.
    agentEnv.writeFile(QStringLiteral("password.txt"), kPassword.toUtf8() + "\n");
    const struct {
        const char* what;
        QStringList arguments;
        QByteArray input;
        int status;
        QString says;
    } cases[] = {
        {"the password on standard input",
         {QStringLiteral("ida")},
         kPassword.toUtf8() + "\n",
         0,
         QStringLiteral("Result: the login works.")},
        {"the password from a file",
         {QStringLiteral("--password-file"), agentEnv.path(QStringLiteral("password.txt")),
          QStringLiteral("ida")},
         {},
         0,
         QStringLiteral("Result: the login works.")},
        {"a wrong password",
         {QStringLiteral("ida")},
         "wrong\n",
         10,
         QStringLiteral("Result: the check stopped at \"Login\".")},
        {"no user", {}, {}, 1, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess check;
        check.start(program, c.arguments);
        ASSERT_TRUE(check.waitForStarted());
        check.write(c.input);
        // Closing the channel sends end of file. Two cases write no input, and a command that read
        // on would otherwise wait until the 60 seconds ran out.
        check.closeWriteChannel();
        ASSERT_TRUE(check.waitForFinished(60000));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        // An exit code has a meaning only after a normal exit, so a crash is told apart first.
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), c.status) << out.toStdString();
        // An empty text is contained in any output, so the "no user" case checks its status 1 and
        // no wording.
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        EXPECT_FALSE(out.contains(kPassword));
        if (c.status == 0) {
            EXPECT_TRUE(out.contains(QStringLiteral("values from ") +
                                     agentEnv.path(QStringLiteral("bin/kvebizcc.set"))))
                << "the settings beside the program";
        }
    }
}

} // namespace
} // namespace kv::test

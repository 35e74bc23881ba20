#pragma once

#include "kernel/DKVEBIZKERNEL.h"
#include "kernel/UserQuestions.h"
#include "server/PlatformFixture.h"
#include "support/RecordingShell.h"
#include "support/Wait.h"

#include <memory>

namespace kv::test {

// What the agent showed the user, one line each: "question: <text>" or "dialog: <class>:
// <message>". Questions are answered Yes, which without a settings editor changes nothing.
class RecordingQuestions : public IUserQuestions {
public:
    QStringList shown;
    bool answer = true; // what every question gets
    bool askYesNo(QuestionKind, const QString& text) override {
        shown << QStringLiteral("question: ") + text;
        return answer;
    }
    void inform(const QString& text) override { shown << QStringLiteral("inform: ") + text; }
    bool showErrorDialog(const TKVException& record, QStringList&) override {
        shown << QStringLiteral("dialog: ") + record.ExceptionClass + QStringLiteral(": ") +
                     record.Message;
        return false;
    }
};

// A served platform and an agent kernel whose settings point at it, with recorded questions and
// shell requests.
class AgentOnPlatform : public PlatformTest {
protected:
    void TearDown() override {
        m_kernel.reset();
        PlatformTest::TearDown();
    }

    // The agent's kernel, made on first use with extra settings lines under [soap].
    TdmEBIZKERNEL& kernel(const QByteArray& extraSoapSettings = {}) {
        if (!m_kernel) {
            agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                               "[soap]\ndomain=" + platform.url().toUtf8() + "\n" +
                                   extraSoapSettings);
            m_kernel = std::make_unique<TdmEBIZKERNEL>(
                agentEnv.host(), std::make_unique<RecordingShell>(shell, &duringShell));
            m_kernel->setUserQuestions(&questions);
        }
        return *m_kernel;
    }
    // Logs the kernel in as user.
    void logIn(const QString& user, const QString& password) {
        TKVSessionInfo& session = kernel().getSessionInfo();
        session.UserName = user;
        session.Pwd = password;
        ASSERT_TRUE(kernel().login(kernel().getSettings().getServiceURL()));
        kernel().setLoggedIn(true);
        secrets << session.SessionID;
    }
    // Processes events until nothing new was shown for a while.
    void waitForQuiet() {
        qsizetype seen = -1;
        while (seen != questions.shown.size()) {
            seen = questions.shown.size();
            waitUntil([] { return false; }, 300);
        }
    }

    TestEnvironment agentEnv;
    RecordingQuestions questions;
    QStringList shell;
    // Runs inside each shell request, while the command that made it waits.
    std::function<void()> duringShell;

private:
    std::unique_ptr<TdmEBIZKERNEL> m_kernel;
};

} // namespace kv::test

#pragma once

#include "messaging/AgentOnPlatform.h"
#include "messaging/DDirectMsg.h"

#include <memory>

namespace kv::test {

// One agent of a chat test: its own folder, kernel and direct message service, logged in as
// user on the platform at platformUrl.
struct ChatAgent {
    ChatAgent(const QString& platformUrl, const QString& user, const QString& password) {
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      "[soap]\ndomain=" + platformUrl.toUtf8() + "\n");
        kernel = std::make_unique<TdmEBIZKERNEL>(env.host());
        kernel->setUserQuestions(&questions);
        TKVSessionInfo& session = kernel->getSessionInfo();
        session.UserName = user;
        session.Pwd = password;
        EXPECT_TRUE(kernel->login(kernel->getSettings().getServiceURL()));
        kernel->setLoggedIn(true);
        chat = std::make_unique<TdmDIRECTMSG>(*kernel);
    }
    int id() const { return kernel->getSessionInfo().UserID; }

    TestEnvironment env;
    RecordingQuestions questions;
    std::unique_ptr<TdmEBIZKERNEL> kernel;
    std::unique_ptr<TdmDIRECTMSG> chat;
};

// The adduser arguments of a chat test's user: first name the user's name in capitals, last
// name "Test", all of one company, so that they see each other online.
inline QStringList chatUserArguments(const char* user) {
    return {QStringLiteral("--first-name"), QString::fromLatin1(user).toUpper(),
            QStringLiteral("--last-name"),  QStringLiteral("Test"),
            QStringLiteral("--company-id"), QStringLiteral("C1")};
}

} // namespace kv::test

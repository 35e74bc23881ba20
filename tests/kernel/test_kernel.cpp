#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "support/RecordingShell.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::RecordingShell;
using test::TestEnvironment;

TEST(Kernel, StartsWithTheDocumentedSessionRecordAndNoHandlers) {
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    const TKVSessionInfo& session = kernel.getSessionInfo();
    EXPECT_EQ(session.UserID, 0);
    EXPECT_EQ(session.Language, QStringLiteral("EN"));
    EXPECT_EQ(session.custNo, QStringLiteral("000000"));
    for (int value : {session.DataPrivilege, session.CustomerLevel, session.GroupType,
                      session.GroupID, session.AccessLevel, session.CustomerGroup}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_TRUE(session.UserName.isEmpty() && session.SessionID.isEmpty());
    EXPECT_EQ(&kernel.getSessionInfo(), &session) << "the record itself, not a copy";

    EXPECT_FALSE(kernel.getOnStatus());
    EXPECT_FALSE(kernel.getOnWorkBegin());
    EXPECT_FALSE(kernel.getOnWorkEnd());
    EXPECT_FALSE(kernel.getAuxHandler());
    EXPECT_FALSE(kernel.getOnNewVersion());
    EXPECT_FALSE(kernel.getOnAppletsChanged());
    EXPECT_FALSE(kernel.getOnConfirmLogout());
    EXPECT_EQ(kernel.getSoapIntf(), QString());
    EXPECT_EQ(kernel.appVersion(), 1);
}

TEST(Kernel, ItsHooksHaveOneListenerAtATime) {
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    QStringList asked;
    kernel.setOnConfirmLogout([&](QObject*, bool&) { asked << QStringLiteral("first"); });
    kernel.setOnConfirmLogout([&](QObject* sender, bool& allow) {
        EXPECT_EQ(sender, &kernel);
        asked << QStringLiteral("second");
        allow = false;
    });
    // The listener's No keeps the session open: the kernel asks the platform nothing.
    EXPECT_FALSE(kernel.logoff(QString()));
    EXPECT_EQ(asked, QStringList{QStringLiteral("second")}) << "the second replaced the first";

    kernel.setOnConfirmLogout({});
    EXPECT_FALSE(kernel.getOnConfirmLogout());
    EXPECT_TRUE(kernel.closeSession()) << "a hook without a listener is skipped";
    EXPECT_EQ(asked.size(), 1);
}

TEST(Kernel, DataServiceAddressIsMappedOnTheWayOut) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[map]\nlive.example=test.example\n");
    TdmEBIZKERNEL kernel(env.host());
    kernel.setSoapIntf(QStringLiteral("https://live.example/SOAP/"));
    EXPECT_EQ(kernel.getSoapIntf(), QStringLiteral("https://test.example/SOAP/"));
}

TEST(Kernel, SettingsFileAndFirstRunMarkerSitBesideTheProgram) {
    TestEnvironment env;
    HostEnvironment host = env.host();
    host.programFile = env.path(QStringLiteral("bin/kvebizcc.run.bin")); // name up to the first "."
    TdmEBIZKERNEL kernel(host);
    EXPECT_EQ(kernel.getSettingsFileName(), env.path(QStringLiteral("bin/kvebizcc.set")));
    EXPECT_EQ(kernel.getSettings().getProgramFolder(), env.path(QStringLiteral("bin/")));

    EXPECT_TRUE(kernel.isFirstRun());
    env.writeFile(QStringLiteral("bin/kvebizcc.1ST"), "left over");
    EXPECT_FALSE(kernel.isFirstRun());
    kernel.markFirstRunDone();
    EXPECT_EQ(QFileInfo(env.path(QStringLiteral("bin/kvebizcc.1ST"))).size(), 0) << "emptied";

    kernel.sessionContext() << QStringLiteral("SettingsFile=") + env.path(QStringLiteral("x.set"));
    EXPECT_EQ(kernel.getSettingsFileName(), env.path(QStringLiteral("x.set")));

    TestEnvironment readOnly;
    QDir().mkpath(readOnly.path(QStringLiteral("bin/kvebizcc.1ST"))); // cannot be a file
    TdmEBIZKERNEL blocked(readOnly.host());
    EXPECT_THROW(blocked.markFirstRunDone(), EFCreateError);
}

TEST(Kernel, ShellRequestsGoToTheShellWithTheirVerb) {
    TestEnvironment env;
    QStringList calls;
    TdmEBIZKERNEL kernel(env.host(), std::make_unique<RecordingShell>(calls));
    EXPECT_EQ(kernel.shellOpen(QStringLiteral("https://x.example"), QStringLiteral("/w")), 33);
    EXPECT_EQ(kernel.shellPrint(QStringLiteral("a.pdf"), QStringLiteral("/w")), 33);
    EXPECT_EQ(calls, QStringList({QStringLiteral("open https://x.example /w"),
                                  QStringLiteral("print a.pdf /w")}));
}

} // namespace
} // namespace kv

/*
 * Drives the agent kernel through its public methods with a test environment in place of the
 * user's machine and, where the desktop is involved, a shell that writes its calls into a list.
 * Files are laid out through the environment under the same folders that the kernel is given by
 * env.host(), so a test arranges disk contents first and then asks the kernel about them. The
 * shell tests check both sides of a request: the value or exception that comes back, and the line
 * that did or did not reach the recorded list.
 */
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "support/RecordingShell.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    // One loop covers the numeric fields that have to start at zero. A numeric field added to the
    // record is not checked until it is named here.
    for (int value : {session.DataPrivilege, session.CustomerLevel, session.GroupType,
                      session.GroupID, session.AccessLevel, session.CustomerGroup}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_TRUE(session.UserName.isEmpty() && session.SessionID.isEmpty());
    // Two calls must give the same address, because callers log a user in by writing to the fields
    // through this reference.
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
    // The listeners capture the local list by reference, so the list has to outlive their last
    // call.
    kernel.setOnConfirmLogout([&](QObject*, bool&) { asked << QStringLiteral("first"); });
    kernel.setOnConfirmLogout([&](QObject* sender, bool& allow) {
        EXPECT_EQ(sender, &kernel);
        asked << QStringLiteral("second");
        allow = false;
    });
    // The listener's No keeps the session open: the kernel asks the platform nothing.
    EXPECT_FALSE(kernel.logoff(QString()));
    EXPECT_EQ(asked, QStringList{QStringLiteral("second")}) << "the second replaced the first";

    // Assigning an empty function removes the listener. The size check below stays at 1, the entry
    // from the earlier logoff, which shows that closing asked nobody.
    kernel.setOnConfirmLogout({});
    EXPECT_FALSE(kernel.getOnConfirmLogout());
    EXPECT_TRUE(kernel.closeSession()) << "a hook without a listener is skipped";
    EXPECT_EQ(asked.size(), 1);
}

TEST(Kernel, DataServiceAddressIsMappedOnTheWayOut) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[map]\nlive.example=test.example\n");
    TdmEBIZKERNEL kernel(env.host());
    // Just the host name changes between what is set and what is read: live.example becomes
    // test.example, while the scheme and the path /SOAP/ stay.
    kernel.setSoapIntf(QStringLiteral("https://live.example/SOAP/"));
    EXPECT_EQ(kernel.getSoapIntf(), QStringLiteral("https://test.example/SOAP/"));
}

TEST(Kernel, SettingsFileAndFirstRunMarkerSitBesideTheProgram) {
    TestEnvironment env;
    HostEnvironment host = env.host();
    // With two dots in the name, cutting at the last one would give kvebizcc.run.set. The expected
    // base is kvebizcc, for the settings file and the .1ST marker alike.
    host.programFile = env.path(QStringLiteral("bin/kvebizcc.run.bin")); // name up to the first "."
    TdmEBIZKERNEL kernel(host);
    EXPECT_EQ(kernel.getSettingsFileName(), env.path(QStringLiteral("bin/kvebizcc.set")));
    EXPECT_EQ(kernel.getSettings().getProgramFolder(), env.path(QStringLiteral("bin/")));

    EXPECT_TRUE(kernel.isFirstRun());
    // The marker counts by being there: a file with text in it already ends the first run, and
    // marking the run as done then cuts it to 0 bytes.
    env.writeFile(QStringLiteral("bin/kvebizcc.1ST"), "left over");
    EXPECT_FALSE(kernel.isFirstRun());
    kernel.markFirstRunDone();
    EXPECT_EQ(QFileInfo(env.path(QStringLiteral("bin/kvebizcc.1ST"))).size(), 0) << "emptied";

    // A SettingsFile= line in the session context takes precedence over the path derived from the
    // program's name, even after the kernel has been constructed.
    kernel.sessionContext() << QStringLiteral("SettingsFile=") + env.path(QStringLiteral("x.set"));
    EXPECT_EQ(kernel.getSettingsFileName(), env.path(QStringLiteral("x.set")));

    TestEnvironment readOnly;
    // A folder with the marker's name makes creating the file fail for any user, root included, so
    // the outcome does not depend on permission bits.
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
    // The recorded entry is the verb, the file and the working folder, in that order. Opening and
    // printing differ in nothing but the verb.
    EXPECT_EQ(calls, QStringList({QStringLiteral("open https://x.example /w"),
                                  QStringLiteral("print a.pdf /w")}));
}

TEST(Kernel, OnlyWebPagesMailAndLocalDocumentsReachTheDesktop) {
    TestEnvironment env;
    QStringList calls;
    TdmEBIZKERNEL kernel(env.host(), std::make_unique<RecordingShell>(calls));
    // The folder comes from the kernel's settings and serves below as the working folder that
    // relative names start from and local documents must lie in.
    const QString downloads = kernel.getSettings().DownloadFolder();
    env.writeFile(QStringLiteral("downloads/terms.pdf"), "%PDF");
    env.writeFile(QStringLiteral("downloads/run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(env.path(QStringLiteral("downloads/run.sh"))).constData(), 0755);
    env.writeFile(QStringLiteral("downloads/-n.pdf"), "%PDF"); // never an option
    // This file gets no execute permission, unlike run.sh, and has to be refused all the same, so
    // a check of the permission bits alone is not enough.
    env.writeFile(QStringLiteral("downloads/launcher.desktop"), "[Desktop Entry]\nExec=x\n");
    env.writeFile(QStringLiteral("elsewhere.pdf"), "%PDF");
    QDir().mkpath(env.path(QStringLiteral("downloads/sub")));
    // The link sits in the download folder but leads to elsewhere.pdf outside it. Comparing the
    // link's own path with the folder would let it through.
    QFile::link(env.path(QStringLiteral("elsewhere.pdf")),
                env.path(QStringLiteral("downloads/link.pdf")));
    const QString terms = env.path(QStringLiteral("downloads/terms.pdf"));
    const struct {
        QString file;
        QString opened; // empty: refused
    } cases[] = {
        {QStringLiteral("https://x.example/a?b=1"), QStringLiteral("https://x.example/a?b=1")},
        {QStringLiteral("HTTP://x.example"), QStringLiteral("HTTP://x.example")},
        {QStringLiteral("mailto:info@x.example"), QStringLiteral("mailto:info@x.example")},
        {QStringLiteral("terms.pdf"), terms},
        {terms, terms},
        {QStringLiteral("file://") + terms, terms},
        {QStringLiteral("file:///etc/shadow"), {}},
        {QStringLiteral("/etc/hostname"), {}},
        {QStringLiteral("../elsewhere.pdf"), {}},
        {QStringLiteral("link.pdf"), {}},
        {QStringLiteral("run.sh"), {}},
        {QStringLiteral("launcher.desktop"), {}},
        {QStringLiteral("sub"), {}},
        {QStringLiteral("missing.pdf"), {}},
        {QStringLiteral("file://server/share/terms.pdf"), {}},
        {QStringLiteral("smb://host/share"), {}},
        {QStringLiteral("javascript:alert(1)"), {}},
        {QStringLiteral("ftp://x.example/f"), {}},
        {QStringLiteral("data:text/html,<script>"), {}},
        {QStringLiteral("-n.pdf"), env.path(QStringLiteral("downloads/-n.pdf"))},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The shell keeps adding to the same list, so it is emptied to make the checks below speak
        // of this case alone.
        calls.clear();
        if (c.opened.isEmpty()) {
            try {
                kernel.shellOpen(c.file, downloads);
                ADD_FAILURE() << "opened";
            } catch (const EShellOpenError& e) {
                // The message has to quote the address as the caller gave it, not a resolved path.
                // The reason after the colon is left unchecked.
                EXPECT_TRUE(e.message().startsWith(
                    QStringLiteral("The address \"%1\" was not opened: ").arg(c.file)))
                    << e.message().toStdString();
            }
            EXPECT_TRUE(calls.isEmpty());
        } else {
            EXPECT_EQ(kernel.shellOpen(c.file, downloads), 33);
            EXPECT_EQ(calls, QStringList(QStringLiteral("open ") + c.opened + u' ' + downloads));
        }
    }
    // Without a working folder only addresses are opened.
    EXPECT_THROW(kernel.shellOpen(terms, QString()), EShellOpenError);
    EXPECT_EQ(kernel.shellOpen(QStringLiteral("https://x.example"), QString()), 33);
}

} // namespace
} // namespace kv

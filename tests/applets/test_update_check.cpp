// The update check: the platform's version file names a newer revision and where to get it.
#include "messaging/AgentOnPlatform.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

class UpdateCheck : public AgentOnPlatform {
protected:
    // The version file the platform offers for a program named stem.
    void offer(const QByteArray& content, const QString& stem = QStringLiteral("kvebizcc")) {
        const QString folder = dataFolder() + QStringLiteral("/packages/korvan/doc/");
        QDir().mkpath(folder);
        QFile file(folder + stem + QStringLiteral(".ver"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The locations offered to the user by one check.
    QStringList check(TdmEBIZKERNEL& k) {
        QStringList offered;
        k.setOnNewVersion([&](QObject*, const QString& location) { offered << location; });
        k.checkForUpdate();
        k.setOnNewVersion({});
        return offered;
    }
};

TEST_F(UpdateCheck, OffersOnlyARevisionAboveItsOwn) {
    ASSERT_TRUE(serve());
    TdmEBIZKERNEL& k = kernel("checkupdates=1\n[map]\nhttp://old.test=http://mirror.test\n");
    const struct {
        const char* file;
        const char* offered; // nullptr: nothing
    } cases[] = {
        {"22\r\nhttp://dl.test/kvebizcc-22.tar.gz\r\nignored\r\n",
         "http://dl.test/kvebizcc-22.tar.gz"},
        {"22\nhttps://dl.test/a\n", "https://dl.test/a"},  // opened as written
        {"22\rhttp://old.test/b", "http://mirror.test/b"}, // through the address mappings
        {"21\r\nhttp://dl.test/same\r\n", nullptr},
        {"7\r\nhttp://dl.test/older\r\n", nullptr},
        {"latest\r\nhttp://dl.test/x\r\n", nullptr}, // not a number: 0
        {"22", nullptr},                             // no location
        {"22\r\n\r\n", nullptr},                     // an empty location
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        offer(c.file);
        const QStringList expected =
            c.offered ? QStringList{QString::fromLatin1(c.offered)} : QStringList{};
        EXPECT_EQ(check(k), expected);
    }
    EXPECT_TRUE(questions.shown.isEmpty()) << "a check says nothing of itself";

    // A failing handler, and a file the platform does not have, end the check without a word.
    offer("99\r\nhttp://dl.test/x\r\n");
    k.setOnNewVersion([](QObject*, const QString&) { throw EOSError(QStringLiteral("no")); });
    k.checkForUpdate();
    QFile::remove(dataFolder() + QStringLiteral("/packages/korvan/doc/kvebizcc.ver"));
    EXPECT_EQ(check(k), QStringList());
    waitForQuiet();
    EXPECT_TRUE(questions.shown.isEmpty()) << questions.shown.join(u'\n').toStdString();
}

TEST_F(UpdateCheck, AsksNothingWhenTheSettingsSayNo) {
    ASSERT_TRUE(serve());
    offer("99\r\nhttp://dl.test/x\r\n");
    EXPECT_EQ(check(kernel()), QStringList());
    EXPECT_FALSE(platform.log().contains(QStringLiteral(".ver"))) << "nothing was fetched";
}

TEST_F(UpdateCheck, NamesTheFileAfterTheProgramUpToItsFirstDot) {
    ASSERT_TRUE(serve());
    offer("22\r\nhttp://dl.test/kv\r\n", QStringLiteral("kv"));
    HostEnvironment host = agentEnv.host();
    host.programFile = agentEnv.path(QStringLiteral("bin/kv.ebiz.cc"));
    agentEnv.writeFile(QStringLiteral("bin/kv.set"),
                       "[soap]\ncheckupdates=1\ndomain=" + platform.url().toUtf8() + "\n");
    TdmEBIZKERNEL k(host);
    EXPECT_EQ(check(k), QStringList{QStringLiteral("http://dl.test/kv")});
}

TEST_F(UpdateCheck, FetchesTheFileOverTheSchemeOfThePlatformAddress) {
    // Over plain http anybody on the way could point the offer anywhere.
    const auto [cert, key] = makeLoopbackCertificate(env);
    ASSERT_TRUE(serve({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key}));
    ASSERT_TRUE(platform.url().startsWith(QStringLiteral("https://")));
    offer("22\r\nhttps://dl.test/signed\r\n");
    HostEnvironment host = agentEnv.host();
    host.caFile = cert;
    agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                       "[soap]\ncheckupdates=1\ndomain=" + platform.url().toUtf8() + "\n");
    TdmEBIZKERNEL k(host);
    EXPECT_EQ(check(k), QStringList{QStringLiteral("https://dl.test/signed")});
}

TEST_F(UpdateCheck, AnUnreachablePlatformOffersNothing) {
    TdmEBIZKERNEL& k = kernel();
    agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                       "[soap]\ncheckupdates=1\ndomain=http://127.0.0.1:9\n");
    k.loadSettings();
    EXPECT_EQ(check(k), QStringList());
}

} // namespace
} // namespace kv::test

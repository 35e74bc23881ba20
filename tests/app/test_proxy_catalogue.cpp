// Catalogue requests ("ordcat", "dwncat") carried out by kvebizcc in proxy mode against the
// reference platform.
#include "app/ProxyModeFixture.h"
#include "support/Wait.h"

#include <QDirIterator>

#include <csignal>
#include <map>
#include <sys/resource.h>

namespace kv::test {
namespace {

constexpr int kArticles = 40;

class ProxyCatalogue : public ProxyMode {
protected:
    // The base fixture comes first, since the articles go into its data folder. A fixed number of
    // them makes the line count of a downloaded catalogue predictable.
    void SetUp() override {
        ProxyMode::SetUp();
        const CommandResult added =
            runPlatform({QStringLiteral("articles"), QStringLiteral("--data"), dataFolder(),
                         QStringLiteral("--generate"), QString::number(kArticles)});
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
        QDir().mkpath(agentEnv.path(QStringLiteral("target")));
    }

    // The request ends in CR LF, so a test can append the expected "exception=" line to it and
    // compare the whole file.
    QByteArray catalogueRequest(const char* command, const QString& target) const {
        return QByteArray("command=") + command + "\r\nuser=edi\r\npassword=" + kPassword.toUtf8() +
               "\r\ncustomer=000123\r\nlanguage=NL\r\ntarget=" + target.toUtf8() +
               "\r\nverify=1\r\n";
    }
    QString target() const { return agentEnv.path(QStringLiteral("target")); }
    QByteArray catalogue() const {
        return agentEnv.readFile(QStringLiteral("target/KVEANPRICAT.TXT"));
    }
    // Hidden files are listed too, so a temporary file under a dotted name would show up.
    QStringList targetFiles() const {
        return QDir(target()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Replaces the platform's prepared catalogues with damaged copies of what they first were,
    // so that the next download gets that content.
    void damagePreparedCatalogues(const std::function<QByteArray(const QByteArray&)>& damage) {
        QDirIterator it(dataFolder() + QStringLiteral("/pricat/cache"), QDir::Files);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // The reference makes an empty entry at first sight, filled from the file just below.
            // Later calls damage that first content again: the truncated case halves the real
            // catalogue, not the HTML text which the case before it wrote.
            QByteArray& original = m_prepared[file.fileName()];
            if (original.isEmpty()) {
                original = file.readAll();
            }
            // After readAll() the position is at the end, and the damaged copy may be shorter than
            // the old one. Emptying and rewinding keep old bytes or a gap out of the new content.
            file.resize(0);
            file.seek(0);
            file.write(damage(original));
        }
        // With nothing in the cache folder the loop does nothing, and the next download would get
        // an undamaged catalogue.
        ASSERT_FALSE(m_prepared.empty()) << "nothing was prepared";
    }

private:
    // Content by file path, as it was when damagePreparedCatalogues() first met the file.
    std::map<QString, QByteArray> m_prepared;
};

TEST_F(ProxyCatalogue, DwncatReplacesTheCatalogueAndDeletesThePlatformsCopy) {
    secrets << kPassword;
    agentEnv.writeFile(QStringLiteral("target/KVEANPRICAT.TXT"), "last week's catalogue");
    // The name in capitals counts; the folder has no trailing "/".
    const QByteArray request = catalogueRequest("dwncat", target()).replace("command=", "COMMAND=");
    // The first run replaces the planted text, the second the catalogue that the first one wrote.
    // The store's counters add up over the runs, so each of them equals the run number.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const AgentOutput output = runAgent(request);
        EXPECT_EQ(requestFile(), request) << output.err.toStdString();
        // Splitting text that ends in a line end gives an empty last piece: 3 header records + 40
        // articles + 1 = 44. The check is an ASSERT because lines[3], the first article, is read
        // next.
        const QList<QByteArray> lines = catalogue().split('\n');
        ASSERT_EQ(lines.size(), kArticles + 4)
            << "MSG, MDT and GRP records, articles, and the last line end";
        EXPECT_TRUE(lines.front().startsWith("MSG KORVAN"));
        EXPECT_TRUE(lines[3].startsWith("ART 000001  1"));
        EXPECT_TRUE(lines[3].contains("8700000000001 G0000000001 "));
        EXPECT_EQ(targetFiles(), QStringList{QStringLiteral("KVEANPRICAT.TXT")})
            << "no temporary file is left";
        EXPECT_EQ(store().countCalls(QStringLiteral("getPRICATFILEURL")), run);
        EXPECT_EQ(store().countCalls(QStringLiteral("deletePRICATFILE")), run);
        EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), run);
    }
    // The address ends in a query; the platform deleted what it issued, query and all.
    EXPECT_TRUE(QDir(dataFolder() + QStringLiteral("/pricat/issued")).isEmpty());
}

TEST_F(ProxyCatalogue, ABadCatalogueLeavesThePreviousOneAndThePlatformsCopy) {
    // This good run also gives the content to compare with and covers a target that ends in "/".
    // It accounts for one of the three logoffs counted at the end.
    runAgent(catalogueRequest("dwncat", target() + u'/')); // prepares the catalogue
    const QByteArray good = catalogue();
    ASSERT_FALSE(good.isEmpty());
    // Both cases fail in decompression: the first copy does not begin with a zlib header, the
    // second begins correctly and stops half way. Messages are compared whole, line end included.
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
        const char* message;
    } cases[] = {
        {"not zlib", [](const QByteArray&) { return QByteArray("<html>Server error</html>"); },
         "exception=The data is not a valid compressed stream: incorrect header check\r\n"},
        {"truncated", [](const QByteArray& data) { return data.left(data.size() / 2); },
         "exception=The compressed data ends before its stream is complete\r\n"},
    };
    // Taken after the good run, which had the platform's copy deleted; the count must stay here
    // through both failures.
    int deletes = store().countCalls(QStringLiteral("deletePRICATFILE"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        damagePreparedCatalogues(c.damage);
        const QByteArray request = catalogueRequest("dwncat", target());
        runAgent(request);
        EXPECT_EQ(requestFile(), request + c.message);
        EXPECT_EQ(catalogue(), good);
        EXPECT_EQ(targetFiles(), QStringList{QStringLiteral("KVEANPRICAT.TXT")});
        EXPECT_EQ(store().countCalls(QStringLiteral("deletePRICATFILE")), deletes)
            << "the platform keeps its copy";
    }
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 3);
}

TEST_F(ProxyCatalogue, ACatalogueLargerThanTheDiskAllowsIsRemovedWithTheReason) {
    agentEnv.writeFile(QStringLiteral("target/KVEANPRICAT.TXT"), "last week's catalogue");
    const QByteArray request = catalogueRequest("dwncat", target());
    // The file size limit stands in for a full disk: writes fail the same way.
    runAgent(request, [] {
        // An ignored signal and a resource limit both survive exec, so they hold in the agent.
        // Without SIG_IGN the write past 1000 bytes would end it by SIGXFSZ; ignored, the write
        // fails with EFBIG. The limit counts for each file by itself, so the shorter request file
        // can still take the failure line.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_TRUE(requestFile().startsWith(request + "exception=Cannot write file \"" +
                                         target().toUtf8() + "/KVEANPRICAT.TXT\". "))
        << requestFile().toStdString();
    EXPECT_TRUE(requestFile().endsWith("File too large\r\n")) << requestFile().toStdString();
    EXPECT_EQ(catalogue(), QByteArray("last week's catalogue"));
    EXPECT_EQ(targetFiles(), QStringList{QStringLiteral("KVEANPRICAT.TXT")});
}

TEST_F(ProxyCatalogue, FailuresAreReportedAfterOneLogoff) {
    const QString missing = agentEnv.path(QStringLiteral("missing"));
    // Both requests log in and fail afterwards, so each must still log off once. The first message
    // goes on with the system's reason, which is why the comparison below is startsWith() and not
    // equality.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray message;
    } cases[] = {
        {"a target folder that does not exist", catalogueRequest("dwncat", missing),
         "exception=Cannot create file \"" + missing.toUtf8() + "/KVEANPRICAT.TXT\". "},
        {"a customer the user does not act for",
         catalogueRequest("dwncat", target()).replace("000123", "999999"),
         "exception=Access denied to the catalogue of customer \"999999\"\r\n"},
    };
    int logoffs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runAgent(c.request);
        EXPECT_TRUE(requestFile().startsWith(c.request + c.message)) << requestFile().toStdString();
        EXPECT_EQ(requestFile().count("exception="), 1);
        EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), ++logoffs);
    }
    // Neither case stored a catalogue, so the platform must not have been told to delete its copy.
    EXPECT_EQ(store().countCalls(QStringLiteral("deletePRICATFILE")), 0);

    // Port 1 on the local host is expected to have no listener. No earlier case wrote a catalogue,
    // so finding none afterwards says something about this run.
    useDomain(QStringLiteral("http://127.0.0.1:1"));
    runAgent(catalogueRequest("dwncat", target()));
    EXPECT_TRUE(requestFile().contains("\r\nexception=")) << requestFile().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target() + QStringLiteral("/KVEANPRICAT.TXT")));
}

TEST_F(ProxyCatalogue, VerifyNeverOpensTheCatalogue) {
    // Stand-ins for the desktop's openers, first on the agent's PATH: each started one leaves
    // a line in "opened".
    const QString opened = agentEnv.path(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(agentEnv.path(QStringLiteral("openers"))));
    for (const QString& opener : {QStringLiteral("xdg-open"), QStringLiteral("lp")}) {
        const QString path = QStringLiteral("openers/") + opener;
        // "$0" is the path by which the script was found and "$*" its arguments, so the line tells
        // which opener ran and for what.
        agentEnv.writeFile(path, "#!/bin/sh\necho \"$0 $*\" >> '" + opened.toUtf8() + "'\n");
        ASSERT_TRUE(QFile::setPermissions(agentEnv.path(path),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    extraEnvironment.insert(QStringLiteral("PATH"), agentEnv.path(QStringLiteral("openers")) +
                                                        u':' + qEnvironmentVariable("PATH"));
    // What the agent would start, given its PATH, leaves its mark.
    QProcess probe;
    // The test ends by showing that something did not happen. This probe first proves that an
    // opener found through the same PATH does leave its line.
    QProcessEnvironment probeEnvironment = QProcessEnvironment::systemEnvironment();
    probeEnvironment.insert(extraEnvironment);
    probe.setProcessEnvironment(probeEnvironment);
    probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("xdg-open x")});
    ASSERT_TRUE(probe.waitForFinished());
    ASSERT_EQ(
        agentEnv.readFile(QStringLiteral("opened")),
        (agentEnv.path(QStringLiteral("openers/xdg-open")) + QStringLiteral(" x\n")).toUtf8());
    // The probe's line must go, or the wait at the end would find the file at once.
    ASSERT_TRUE(QFile::remove(opened));
    // A download folder that exists, the opener's working folder: only the request's verify
    // could start one.
    agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                       "[soap]\r\ndomain=" + platform.url().toUtf8() +
                           "\r\ntarget=" + target().toUtf8() + "\r\n");

    const QByteArray request = catalogueRequest("dwncat", target());
    // A request without this line would let the test pass without testing anything.
    ASSERT_TRUE(request.contains("\r\nverify=1\r\n"));
    runAgent(request);
    EXPECT_EQ(requestFile(), request);
    // A stored catalogue shows that the run got past the download, so the missing opener is not
    // due to an earlier failure.
    EXPECT_FALSE(catalogue().isEmpty());
    // An opener is started without the agent waiting for it: give one the time to show up.
    EXPECT_FALSE(waitUntil([&] { return QFileInfo::exists(opened); }, 1000))
        << agentEnv.readFile(QStringLiteral("opened")).toStdString();
}

TEST_F(ProxyCatalogue, OrdcatSaysWhereTheCatalogueWillBeSent) {
    // The catalogue is sent, not stored, so the target stays empty.
    const QByteArray request = catalogueRequest("ordcat", QString());
    const AgentOutput output = runAgent(request);
    EXPECT_EQ(output.out, QStringLiteral("Your request has been processed and a PriCat file will "
                                         "be sent to \"edi@example.com\"\n"));
    EXPECT_EQ(requestFile(), request);
    const std::vector<platform::PriCatRequestRecord> ordered = store().priCatRequests();
    ASSERT_EQ(ordered.size(), 1U);
    EXPECT_EQ(ordered[0].kind, QStringLiteral("order"));
    EXPECT_EQ(ordered[0].custNo, QStringLiteral("000123"));
    EXPECT_EQ(ordered[0].language, QStringLiteral("NL"));
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);

    // A refused login: the platform's message in the file, nothing shown.
    const QByteArray wrong = QByteArray(request).replace(kPassword.toUtf8(), "wrong");
    EXPECT_TRUE(runAgent(wrong).out.isEmpty());
    EXPECT_EQ(requestFile(), wrong + "exception=Incorrect Username or password\r\n");
    // Still the one record from before: the refused login ordered nothing.
    EXPECT_EQ(store().priCatRequests().size(), 1U);
}

} // namespace
} // namespace kv::test

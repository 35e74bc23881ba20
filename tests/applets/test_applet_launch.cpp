// Applets end to end: the platform offers signed packages, the agent downloads and checks them,
// starts them with its session and reports their start and end; what fails to check never runs.
#include "applets/DDomain.h"
#include "kernel/AppletErrors.h"
#include "kernel/KeptPackage.h"
#include "messaging/AgentOnPlatform.h"
#include "net/CuttingFileServer.h"
#include "os/PackageSignature.h"
#include "support/CannedHttpServer.h"
#include "support/TestPki.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Standard output of the applets started meanwhile goes to a file: they inherit it.
class CapturedOutput {
public:
    // The flush comes before descriptor 1 is exchanged, or text the test had buffered would end up
    // in the applet's file. O_CLOEXEC keeps the extra descriptor from the applets; the copy that
    // dup2() makes has no such flag, so they do inherit descriptor 1.
    explicit CapturedOutput(const QString& path)
        : m_saved(::dup(1)), m_file(::open(QFile::encodeName(path).constData(),
                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
        std::fflush(stdout);
        ::dup2(m_file, 1);
    }
    // Flushing first sends what was printed meanwhile to the file, then the old output returns. An
    // applet already started has its own descriptor 1 and goes on writing to the file, so the
    // scope may end right after the launch.
    ~CapturedOutput() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        ::close(m_file);
    }
    // A copy would restore descriptor 1 and close the same descriptors a second time.
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

private:
    int m_saved;
    int m_file;
};

// Joins a platform with demo data, an agent logged in on it and a publisher able to sign packages.
// A test calls agent() first, offers a package with offerScript(), then retrieves and launches it,
// and reads the outcome from changes, activity() and objectFiles().
class AppletsOnPlatform : public AgentOnPlatform {
protected:
    void SetUp() override {
        // Applets show a window when they have a display; here they print and end.
        qunsetenv("DISPLAY");
        // Applets inherit this process's environment, so both display variables have to go before
        // one is started.
        qunsetenv("WAYLAND_DISPLAY");
        const CommandResult demo =
            runPlatform({QStringLiteral("demo"), QStringLiteral("--data"), dataFolder(),
                         QStringLiteral("--applet"), QStringLiteral(KVDEMOAPPLET_EXECUTABLE)});
        ASSERT_EQ(demo.exitCode, 0) << demo.err.toStdString();
        // The first line of the demo's output is "user password", so exactly two words are
        // expected.
        const QStringList first = demo.out.section(u'\n', 0, 0).split(u' ');
        ASSERT_EQ(first.size(), 2);
        user = first[0];
        password = first[1];
        secrets << password;
        // Takes what follows the label and cuts it at the line's end, which leaves the path of the
        // roots file.
        demoRoots = demo.out.section(QStringLiteral("publisher roots: "), 1).section(u'\n', 0, 0);
        ASSERT_TRUE(QFile::exists(demoRoots)) << demo.out.toStdString();
        ASSERT_TRUE(serve());
    }

    void TearDown() override {
        // A test that stopped before agent() has no kernel with applets to end.
        if (m_started) {
            // An exception is turned into a failure so that the base fixture's TearDown() still
            // runs.
            try {
                kernel().terminateAllApplets(); // none may outlive the test
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        AgentOnPlatform::TearDown();
    }

    // The agent, trusting the test publisher unless told to trust the demo's, logged in.
    TdmEBIZKERNEL& agent(bool demoPublisher = false) {
        const PackageTrust trust = demoPublisher
                                       ? PackageTrust{demoRoots, QStringLiteral("Demo Wholesale "
                                                                                "Applets")}
                                       : TestPki::shared().trust();
        TdmEBIZKERNEL& k =
            kernel("publisher=" + trust.publisher.toUtf8() +
                   "\npublisherroots=" + trust.anchorsFile.toUtf8() +
                   "\n[map]\nhttp://127.0.0.1:8642=" + platform.url().toUtf8() + "\n");
        // A second call finds the session open and neither logs in nor sets the hook again. The
        // hook notes path and count: the entry "X=/o/Crm.kvx" with count 1 becomes "/o/Crm.kvx 1",
        // since section() takes what follows the first "=".
        if (!k.isLoggedIn()) {
            logIn(user, password);
            k.setOnAppletsChanged([this](QObject*, const QString& entry, int count) {
                changes << QStringLiteral("%1 %2").arg(entry.section(u'=', 1)).arg(count);
            });
        }
        m_started = true;
        return k;
    }

    // Where the platform offers name in the demo's first domain, and its address.
    QString offered(const QString& name) const {
        // The file on disk behind address(): writing here changes what the next download gets.
        return dataFolder() + QStringLiteral("/packages/kvx/") + name;
    }
    QString address(const QString& name) const {
        return platform.url() + QStringLiteral("/kvx/") + name;
    }
    // A program signed by signer, offered as name.
    void offerScript(const QString& name, const QByteArray& script,
                     Signer signer = Signer::Publisher) {
        // The unsigned program stays in the test's own folder; sign() puts the signed one where
        // the platform offers it. The file is closed before that so that its content is on disk.
        const QString plain = env.path(QStringLiteral("plain-") + name);
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.close();
        ::chmod(QFile::encodeName(plain).constData(), 0755);
        TestPki::shared().sign(plain, offered(name), signer);
    }
    // Processes events until no applet runs.
    bool waitForNoApplet(int milliseconds = 20000) {
        return waitUntil([&] { return kernel().getRunningApplets().isEmpty(); }, milliseconds);
    }
    // Lines of the platform's activity report, such as "user 4 OrderHistory START"; the first
    // field, the time, is cut off because it differs from run to run.
    QStringList activity() {
        const CommandResult r =
            runPlatform({QStringLiteral("activity"), QStringLiteral("--data"), dataFolder()});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines) {
            line = line.section(u' ', 1); // without the time
        }
        return lines;
    }
    // Hidden files are included so that leftovers of a download or a launch cannot go unseen.
    QStringList objectFiles() {
        return QDir(kernel().getSettings().ObjectFolder()).entryList(QDir::Files | QDir::Hidden);
    }
    // The number of GET requests for name in the platform's log, once it has logged them.
    int downloads(const QString& name) {
        const auto count = [&] {
            return int(platform.log().count(QStringLiteral("/kvx/") + name));
        };
        // The log may lag behind the answer, so one more entry is awaited for up to 300 ms. If
        // none comes, the count is unchanged and the call has cost that time.
        const int seen = count();
        waitUntil([&] { return count() > seen; }, 300);
        return count();
    }

    QString user;
    QString password;
    QString demoRoots;
    // What the applets hook reported, in order: the package's path and the number of applets then
    // running.
    QStringList changes;

private:
    // Set by agent(), read by TearDown().
    bool m_started = false;
};

TEST_F(AppletsOnPlatform, ADemoMenuEntryRunsTheSignedAppletAsTheLoggedInUser) {
    TdmEBIZKERNEL& k = agent(true);
    TdmDOMAIN domain(k);
    domain.setEndpoint(QStringLiteral("http://127.0.0.1:8642"));
    domain.setPackageLocation(QStringLiteral("kvx"));
    domain.loadUserMenu(k.getSessionInfo().UserID, QStringLiteral("EN"));
    dataset::ClientDataSet& menu = domain.dsUSERMENUDETAILS;
    // locate() also moves the menu to the row it finds, and the application number is read from
    // that row next.
    ASSERT_TRUE(menu.locate(QStringLiteral("ACOMMANDURL"), {QStringLiteral("($OBJ)/Orders.kvx")}));
    const int appId = menu.fieldByName(u"AAPPID").asInteger();

    const QString output = env.path(QStringLiteral("applet.out"));
    {
        const CapturedOutput captured(output);
        // The same steps as a user's click on the menu entry: the download, the signature check
        // and the start.
        domain.executeCommand(QStringLiteral("($OBJ)/Orders.kvx"), appId);
    }
    ASSERT_TRUE(waitForNoApplet());
    const QString path = k.getSettings().ObjectFolder() + QStringLiteral("Orders.kvx");
    // Two reports, one with the applet added and one with it removed.
    EXPECT_EQ(changes, QStringList({path + QStringLiteral(" 1"), path + QStringLiteral(" 0")}));

    const TKVSessionInfo& s = k.getSessionInfo();
    const QString printed = QString::fromUtf8(env.readFile(QStringLiteral("applet.out")));
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Running as %1 %2 (%3), user %4")
                                       .arg(s.FirstName, s.LastName, s.UserName)
                                       .arg(s.UserID)))
        << printed.toStdString();
    // The line shows that the applet could use the session it was given and did more than start.
    EXPECT_TRUE(printed.contains(QStringLiteral("Customers: "))) << printed.toStdString();
    EXPECT_FALSE(printed.contains(password));
    EXPECT_TRUE(objectFiles().filter(QStringLiteral(".kvpar")).isEmpty())
        << "the applet deletes its parameter file";
    // The owner may read, write and execute the package, others nothing.
    EXPECT_EQ(permissionBits(path), 0700u);
    EXPECT_EQ(activity(),
              QStringList({QStringLiteral("%1 %2 OrderEntry START").arg(user).arg(appId),
                           QStringLiteral("%1 %2 OrderEntry END").arg(user).arg(appId)}));
    EXPECT_TRUE(questions.shown.isEmpty()) << questions.shown.join(u'\n').toStdString();
}

TEST_F(AppletsOnPlatform, AValueWithLineBreaksCannotSendTheAppletElsewhere) {
    CannedHttpServer elsewhere;
    TdmEBIZKERNEL& k = agent(true);
    // The name carries one CR LF and one lone LF, each followed by a "validation=" entry. Written
    // as they are into a file of lines, either would become an entry of its own and name another
    // server.
    k.getSessionInfo().CompanyName +=
        QStringLiteral("\r\nvalidation=") + elsewhere.url() + QStringLiteral("\nvalidation=x");
    TdmDOMAIN domain(k);
    domain.setEndpoint(QStringLiteral("http://127.0.0.1:8642"));
    domain.setPackageLocation(QStringLiteral("kvx"));
    domain.loadUserMenu(k.getSessionInfo().UserID, QStringLiteral("EN"));
    ASSERT_TRUE(domain.dsUSERMENUDETAILS.locate(QStringLiteral("ACOMMANDURL"),
                                                {QStringLiteral("($OBJ)/Orders.kvx")}));
    const int appId = domain.dsUSERMENUDETAILS.fieldByName(u"AAPPID").asInteger();
    {
        const CapturedOutput captured(env.path(QStringLiteral("applet.out")));
        domain.executeCommand(QStringLiteral("($OBJ)/Orders.kvx"), appId);
    }
    ASSERT_TRUE(waitForNoApplet());
    const QString printed = QString::fromUtf8(env.readFile(QStringLiteral("applet.out")));
    EXPECT_EQ(elsewhere.requestCount(), 0) << "the session went to another server";
    // The name arrives with its line breaks, so they were carried over and not cut out.
    EXPECT_TRUE(printed.contains(k.getSessionInfo().CompanyName)) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Customers: "))) << printed.toStdString();
}

TEST_F(AppletsOnPlatform, ARunningAppletIsNotFetchedOrStartedAgain) {
    TdmEBIZKERNEL& k = agent();
    // "exec" puts sleep in the shell's place, so the process the agent supervises is the one that
    // runs, and ending it leaves no child behind.
    offerScript(QStringLiteral("Orders.kvx"), "#!/bin/sh\nexec sleep 60\n");
    const QString path =
        k.retrieveApplet(address(QStringLiteral("Orders.kvx")), QStringLiteral("Orders.kvx"));
    ASSERT_FALSE(path.isEmpty());
    k.launchApplet(path, QString(), 7);
    ASSERT_EQ(k.getRunningApplets().count(), 1);
    // An entry is a key, "=" and the package's path; the key differs from run to run.
    EXPECT_TRUE(k.getRunningApplets().entry(0).endsWith(u'=' + path));
    EXPECT_EQ(k.getRunningApplets().appId(0), 7);
    EXPECT_EQ(downloads(QStringLiteral("Orders.kvx")), 1);

    // The name anywhere in a running entry counts, letter case aside.
    for (const char* name : {"Orders.kvx", "ORDERS.KVX", "ders.kvx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(k.retrieveApplet(address(QString::fromLatin1(name)), QString::fromLatin1(name)),
                  QString());
    }
    TdmDOMAIN domain(k);
    domain.setEndpoint(platform.url());
    domain.setPackageLocation(QStringLiteral("kvx"));
    // executeCommand() turns the same situation into an exception; it is caught here so that its
    // text can be compared.
    try {
        domain.executeCommand(QStringLiteral("($OBJ)/Orders.kvx"), 7);
        FAIL() << "started twice";
    } catch (const EAppletRunning& e) {
        EXPECT_EQ(e.message(), QStringLiteral("This applet is already running."));
    }
    EXPECT_EQ(downloads(QStringLiteral("Orders.kvx")), 1) << "nothing more was downloaded";
    EXPECT_EQ(k.getRunningApplets().count(), 1);
}

TEST_F(AppletsOnPlatform, APackageThatFailsItsCheckIsDeletedAndTheEarlierCopyStays) {
    TdmEBIZKERNEL& k = agent();
    const QByteArray program = "#!/bin/sh\nexit 0\n";
    offerScript(QStringLiteral("Crm.kvx"), program);
    const QString path =
        k.retrieveApplet(address(QStringLiteral("Crm.kvx")), QStringLiteral("Crm.kvx"));
    ASSERT_EQ(path, k.getSettings().ObjectFolder() + QStringLiteral("Crm.kvx"));
    QFile good(path);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    // The copy that passed the check, kept for comparison after each bad offer.
    const QByteArray goodCopy = good.readAll();
    good.close();
    QFile signedFile(offered(QStringLiteral("Crm.kvx")));
    ASSERT_TRUE(signedFile.open(QIODevice::ReadOnly));
    const QByteArray signedBytes = signedFile.readAll();
    signedFile.close();

    // Puts bytes on offer without signing them. The file is closed when the lambda ends, before
    // the download begins.
    const auto replaceOffer = [&](const QByteArray& bytes) {
        QFile file(offered(QStringLiteral("Crm.kvx")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    QByteArray altered = signedBytes;
    // Byte 12 is the "i" of "exit": 0x69 ^ 0x20 = 0x49, "I". The length and the signature block
    // stay as they were, so the content alone is wrong.
    altered[12] = char(altered[12] ^ 0x20);
    const struct {
        const char* what;
        std::function<void()> offer;
        // Decides which of the two handlers below is the right one. A package cut by 40 bytes at
        // its end counts as unsigned, not altered; the expired and the stranger's one are both
        // untrusted.
        std::optional<PackageFault> fault; // none: the download itself fails
    } cases[] = {
        {"unsigned", [&] { replaceOffer(program); }, PackageFault::Unsigned},
        {"altered", [&] { replaceOffer(altered); }, PackageFault::Altered},
        {"truncated", [&] { replaceOffer(signedBytes.left(signedBytes.size() - 40)); },
         PackageFault::Unsigned},
        {"a stranger's under the publisher's name",
         [&] { offerScript(QStringLiteral("Crm.kvx"), program, Signer::Stranger); },
         PackageFault::Untrusted},
        {"another publisher's",
         [&] { offerScript(QStringLiteral("Crm.kvx"), program, Signer::OtherPublisher); },
         PackageFault::ForeignPublisher},
        {"expired", [&] { offerScript(QStringLiteral("Crm.kvx"), program, Signer::Expired); },
         PackageFault::Untrusted},
        {"missing", [&] { QFile::remove(offered(QStringLiteral("Crm.kvx"))); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.offer();
        try {
            k.retrieveApplet(address(QStringLiteral("Crm.kvx")), QStringLiteral("Crm.kvx"));
            // ADD_FAILURE() lets the remaining cases run, where FAIL() would end the test.
            ADD_FAILURE() << "a bad package was accepted";
        } catch (const EPackageSignatureError& e) {
            ASSERT_TRUE(c.fault.has_value()) << e.message().toStdString();
            EXPECT_EQ(e.fault(), *c.fault) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"Crm.kvx\"")));
        } catch (const ESOAPHTTPException& e) {
            // Reached when there is nothing to check: the file is gone and the platform answers
            // 404.
            EXPECT_FALSE(c.fault.has_value()) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("404"))) << e.message().toStdString();
        }
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), goodCopy);
        // The filter matches names that merely contain "Crm.kvx", so a partial file with a suffix
        // would be listed next to the package and its record.
        EXPECT_EQ(objectFiles().filter(QStringLiteral("Crm.kvx")),
                  QStringList({QStringLiteral("Crm.kvx"), QStringLiteral("Crm.kvx.validators")}))
            << "nothing half-written stays";
    }
    EXPECT_TRUE(k.getRunningApplets().isEmpty());
}

TEST_F(AppletsOnPlatform, ALaterStartReusesTheCheckedCopyUnlessItChangedOrCannotBeTold) {
    TdmEBIZKERNEL& k = agent();
    offerScript(QStringLiteral("Crm.kvx"), "#!/bin/sh\nexit 0\n");
    // The signed bytes as the platform offers them; the kept copy must equal them after each case.
    const QByteArray offeredBytes = [&] {
        QFile file(offered(QStringLiteral("Crm.kvx")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QString url = address(QStringLiteral("Crm.kvx"));
    const QString path = k.retrieveApplet(url, QStringLiteral("Crm.kvx"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(permissionBits(keptPackageRecordPath(path)), 0600u);
    const auto answers = [&] {
        // The platform logs a request once its answer is out.
        waitUntil([] { return false; }, 100);
        // The statuses of this package's GET requests in the order of the log: 304 when the kept
        // copy was confirmed, 200 when it was sent whole.
        QStringList statuses;
        static const QRegularExpression line(QStringLiteral(" GET /kvx/Crm\\.kvx - (\\d+)\n"));
        for (auto m = line.globalMatch(platform.log()); m.hasNext();) {
            statuses << m.next().captured(1);
        }
        return statuses;
    };
    const auto keptBytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto rewriteKept = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    QByteArray changed = offeredBytes;
    // Byte 14 is the space in "exit 0": 0x20 ^ 0x01 = 0x21, "!".
    changed[14] = char(changed[14] ^ 0x01); // inside the program: the signature no longer holds

    // The cases run in order and build on each other: each starts from the copy and the record the
    // one before it left, then "before" spoils one of them. In the second case the platform
    // confirms the copy by its record, the check of the file refuses it, and a second request
    // fetches it whole.
    const struct {
        const char* what;
        std::function<void()> before;
        QStringList answers; // of the platform, for this start
    } cases[] = {
        {"unchanged: confirmed, not downloaded", [] {}, {QStringLiteral("304")}},
        {"changed on disk: refused and fetched whole",
         [&] { rewriteKept(changed); },
         {QStringLiteral("304"), QStringLiteral("200")}},
        {"a record that cannot be read: fetched whole",
         [&] {
             QFile record(keptPackageRecordPath(path));
             ASSERT_TRUE(record.open(QIODevice::Append));
             record.write("junk\n");
         },
         {QStringLiteral("200")}},
        {"no record: fetched whole", [&] { forgetKeptPackage(path); }, {QStringLiteral("200")}},
        {"no kept copy: fetched whole", [&] { QFile::remove(path); }, {QStringLiteral("200")}},
        {"the record again", [] {}, {QStringLiteral("304")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // The log keeps earlier answers, so only the part after this position belongs to the case.
        // The first retrieval logged one 200: seen is 1, and mid(1) is then {"304"}.
        const qsizetype seen = answers().size();
        EXPECT_EQ(k.retrieveApplet(url, QStringLiteral("Crm.kvx")), path);
        EXPECT_EQ(answers().mid(seen), c.answers);
        // Compared inside EXPECT_TRUE so that a failure does not print the whole package.
        EXPECT_TRUE(keptBytes() == offeredBytes);
        EXPECT_EQ(permissionBits(path), 0700u);
        // A usable record must exist again after each case, or the next one would fetch the
        // package whole for a different reason than its own.
        EXPECT_TRUE(readKeptPackage(path, url).has_value());
    }
    // What starts is the checked copy.
    k.launchApplet(path, QString(), 6);
    ASSERT_TRUE(waitForNoApplet());
    EXPECT_EQ(objectFiles(),
              QStringList({QStringLiteral("Crm.kvx"), QStringLiteral("Crm.kvx.validators")}));
}

TEST_F(AppletsOnPlatform, APackageCutHalfWayIsResumedAndStillChecked) {
    TdmEBIZKERNEL& k = agent();
    // The shell ends at "exit 0" and does not reach the padding, which just makes the package long
    // enough to cut.
    offerScript(QStringLiteral("Cut.kvx"), "#!/bin/sh\nexit 0\n" + QByteArray(400000, '#'));
    QFile file(offered(QStringLiteral("Cut.kvx")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray signedBytes = file.readAll();
    for (const bool honoursRanges : {true, false}) {
        SCOPED_TRACE(honoursRanges ? "resumed" : "a server that ignores ranges");
        test::CuttingFileServer::Options options;
        options.body = signedBytes;
        options.honoursRanges = honoursRanges;
        test::CuttingFileServer server(options);
        const QString path = k.retrieveApplet(server.url(), QStringLiteral("Cut.kvx"));
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == signedBytes);
        const auto requests = server.requests();
        // The first request is cut half way, the second asks for the rest: a package of 400,200
        // bytes would give "bytes=200100-". A server that ignores this sends the whole body again,
        // and the kept file must then not hold the first half twice.
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].headers.value("range"),
                  "bytes=" + QByteArray::number(signedBytes.size() / 2) + '-');
    }
    // Parts of two versions never pass as one: the server swaps the package's second half
    // under the same tag, and the signature check over the whole file refuses it.
    QByteArray swapped = signedBytes;
    // 100 bytes past the middle lies in the part which the second request brings, so the first
    // half is still the old version's.
    swapped[signedBytes.size() / 2 + 100] = char(swapped[signedBytes.size() / 2 + 100] ^ 1);
    test::CuttingFileServer::Options options;
    options.body = signedBytes;
    test::CuttingFileServer server(options);
    // The hook fires while the first half arrives, so the body is exchanged before the package is
    // resumed. With the tag still "v1" the server gives no sign of the change.
    k.setOnWork([&](QObject*, qint64) { server.replace(swapped, "\"v1\""); });
    try {
        k.retrieveApplet(server.url(), QStringLiteral("Swapped.kvx"));
        ADD_FAILURE() << "a package of two versions was accepted";
    } catch (const EPackageSignatureError& e) {
        EXPECT_EQ(e.fault(), PackageFault::Altered) << e.message().toStdString();
    }
    // The hook refers to local variables of this test, so it is removed before they go.
    k.setOnWork({});
    EXPECT_TRUE(objectFiles().filter(QStringLiteral("Swapped")).isEmpty());
}

TEST_F(AppletsOnPlatform, TheDownloadDrivesTheHooksAndAFullDiskLeavesTheEarlierCopy) {
    TdmEBIZKERNEL& k = agent();
    // 3 MiB of padding: many steps for the progress hook, and well over the 1 MiB limit set
    // further down.
    offerScript(QStringLiteral("Big.kvx"),
                "#!/bin/sh\nexit 0\n" + QByteArray(3 * 1024 * 1024, '#'));
    QStringList events;
    // -2 is not a size, so a begin hook that did not fire cannot pass for one that reported 0.
    qint64 expected = -2;
    qint64 last = 0;
    k.setOnWorkBegin([&](QObject*, qint64 total) {
        events << QStringLiteral("begin ") + k.getDownloadName();
        expected = total;
    });
    k.setOnWork([&](QObject*, qint64 soFar) { last = soFar; });
    k.setOnWorkEnd([&](QObject*, TWorkMode) { events << QStringLiteral("end"); });
    const QString path =
        k.retrieveApplet(address(QStringLiteral("Big.kvx")), QStringLiteral("Big.kvx"));
    EXPECT_EQ(events, QStringList({QStringLiteral("begin Big.kvx"), QStringLiteral("end")}));
    // The total is known when the download begins and equals the size of the offered file; the
    // last progress report must reach it.
    EXPECT_EQ(expected, QFileInfo(offered(QStringLiteral("Big.kvx"))).size());
    EXPECT_EQ(last, expected);
    const qint64 size = QFileInfo(path).size();

    // No room for the new copy: a clear error, and nothing of it stays. (Without its record the
    // kept copy is downloaded again rather than confirmed.)
    forgetKeptPackage(path);
    // The kernel runs inside this process, so the limit applies to the test as well and has to be
    // put back afterwards.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Without this the signal for exceeding the limit would end the test program; ignored, the
    // write fails and the kernel can report it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. A process without privileges could not raise the hard limit
    // again.
    const rlimit small{1024 * 1024, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
        k.retrieveApplet(address(QStringLiteral("Big.kvx")), QStringLiteral("Big.kvx"));
        ADD_FAILURE() << "a package larger than the room for it arrived";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.message().contains(path) && e.message().contains(QStringLiteral("large")))
            << e.message().toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(QFileInfo(path).size(), size);
    // The record was forgotten before the failed download, so the earlier package stands alone,
    // with no partial file beside it.
    EXPECT_EQ(objectFiles().filter(QStringLiteral("Big.kvx")),
              QStringList{QStringLiteral("Big.kvx")});
    EXPECT_EQ(events.last(), QStringLiteral("end")) << "the end hook fires after a failure too";

    // A name is a file in the object folder, never a path.
    for (const char* name : {"../evil.kvx", "a/b.kvx", "..", ""}) {
        // Steps out of the folder, into a subfolder, the parent itself and no name at all: each is
        // refused by its name.
        SCOPED_TRACE(name);
        EXPECT_THROW(k.retrieveApplet(address(QStringLiteral("x.kvx")), QString::fromLatin1(name)),
                     EAppletNameError);
    }
}

TEST_F(AppletsOnPlatform, AnAppletThatEndsAtOnceIsAddedThenRemoved) {
    TdmEBIZKERNEL& k = agent();
    // The script ends without reading its parameter file, so deleting that file falls to the
    // agent.
    offerScript(QStringLiteral("Orders.kvx"), "#!/bin/sh\nexit 3\n");
    const QString path =
        k.retrieveApplet(address(QStringLiteral("Orders.kvx")), QStringLiteral("Orders.kvx"));
    k.launchApplet(path, QString(), 4); // the demo menu's OrderHistory
    ASSERT_TRUE(waitForNoApplet());
    // Even an applet that is gone at once must be reported as added before it is reported as
    // removed.
    EXPECT_EQ(changes, QStringList({path + QStringLiteral(" 1"), path + QStringLiteral(" 0")}));
    EXPECT_TRUE(objectFiles().filter(QStringLiteral(".kvpar")).isEmpty())
        << "the agent deletes a parameter file the applet did not read";
    // Status 3 makes no difference to the report: START and END are both recorded.
    EXPECT_EQ(activity(), QStringList({QStringLiteral("%1 4 OrderHistory START").arg(user),
                                       QStringLiteral("%1 4 OrderHistory END").arg(user)}));
}

TEST_F(AppletsOnPlatform, LoggingOutTerminatesTheRunningAppletsAndCleansOnlyPackages) {
    TdmEBIZKERNEL& k = agent();
    for (const char* name : {"Orders.kvx", "Crm.kvx"}) {
        // Both would run for a minute, so they are still there when the logout asks.
        offerScript(QString::fromLatin1(name), "#!/bin/sh\nexec sleep 60\n");
        const QString path =
            k.retrieveApplet(address(QString::fromLatin1(name)), QString::fromLatin1(name));
        k.launchApplet(path, QString(), 6); // the demo menu's Crm
    }
    ASSERT_EQ(k.getRunningApplets().count(), 2);
    const QString folder = k.getSettings().ObjectFolder();
    // Two files that are not packages, created empty; they must outlive the cleaning.
    QFile(folder + QStringLiteral("usermenu.cds")).open(QIODevice::WriteOnly);
    QFile(folder + QStringLiteral("notes.txt")).open(QIODevice::WriteOnly);

    EXPECT_TRUE(k.logoff(QString()));
    // The count and the line break within the sentence are part of the text that is compared.
    EXPECT_EQ(questions.shown,
              QStringList(QStringLiteral("question: You have 2 applets running. Logging out will "
                                         "terminate these \r\napplets. Are you sure you want to "
                                         "log out?")));
    EXPECT_TRUE(k.getRunningApplets().isEmpty());
    // The packages are gone together with their ".validators" records.
    EXPECT_EQ(objectFiles(),
              QStringList({QStringLiteral("notes.txt"), QStringLiteral("usermenu.cds")}));
    EXPECT_EQ(activity().filter(QStringLiteral(" END")).size(), 2);
    // The kills' completions arrive later and find nothing left to do.
    waitUntil([] { return false; }, 500);
    // Two applets added and two removed make 4. A completion handled a second time after the
    // logout would raise the count.
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(AppletsOnPlatform, AGuestsAppletIsSupervisedAndEndedLikeAnyOther) {
    TdmEBIZKERNEL& k = agent();
    offerScript(QStringLiteral("Orders.kvx"), "#!/bin/sh\nexec sleep 60\n");
    const QString path =
        k.retrieveApplet(address(QStringLiteral("Orders.kvx")), QStringLiteral("Orders.kvx"));
    // No applet runs yet, so this logout has none to end.
    ASSERT_TRUE(k.logoff(QString()));
    ASSERT_FALSE(k.isLoggedIn()); // a guest from here on

    k.launchApplet(path, QString(), 31);
    ASSERT_EQ(k.getRunningApplets().count(), 1);
    EXPECT_EQ(k.retrieveApplet(address(QStringLiteral("Orders.kvx")), QStringLiteral("Orders.kvx")),
              QString())
        << "it counts as running";
    // Leaving the agent asks, is answered Yes, and ends it.
    EXPECT_TRUE(k.closeSession());
    EXPECT_TRUE(k.getRunningApplets().isEmpty());
    // The spaces around 31 keep the filter from matching digits inside other fields.
    EXPECT_TRUE(activity().filter(QStringLiteral(" 31 ")).isEmpty())
        << "a guest has no user to record activity for";
}

TEST_F(AppletsOnPlatform, AFileThatIsNoProgramFailsWithThreeLinesAndLeavesNoParameterFile) {
    TdmEBIZKERNEL& k = agent();
    // Written straight into the object folder, because retrieveApplet() would refuse a file
    // without a signature before the launch could be tried.
    const QString path = k.getSettings().ObjectFolder() + QStringLiteral("Text.kvx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Executable by its mode, but with neither "#!" nor a binary header: exec fails with ENOEXEC,
    // which is 8 on Linux.
    file.write("not a program\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    try {
        k.launchApplet(path, QString(), 5);
        FAIL() << "a text file started";
    } catch (const EAppletLaunchError& e) {
        // The process is named by 32 hex digits that differ from run to run, so the text is
        // matched by a pattern. The path is captured and compared afterwards, which spares
        // escaping its special characters.
        static const QRegularExpression text(
            QStringLiteral("^Error launching applet (.*)\\.\nProcess ([0-9A-F]{32}) returned "
                           "error code 8\nMessage : Exec format error\n$"));
        const QRegularExpressionMatch match = text.match(e.message());
        EXPECT_TRUE(match.hasMatch()) << e.message().toStdString();
        EXPECT_EQ(match.captured(1), path);
    }
    EXPECT_TRUE(objectFiles().filter(QStringLiteral(".kvpar")).isEmpty());
    EXPECT_TRUE(k.getRunningApplets().isEmpty());
    // The applet never entered the list, so the hook had nothing to report.
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(activity().isEmpty()) << "a start that failed is not reported";
}

} // namespace
} // namespace kv::test

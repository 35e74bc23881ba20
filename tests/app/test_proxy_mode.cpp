// kvebizcc in proxy mode, run as its callers run it, against the reference platform.
#include "app/ProxyModeFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

TEST_F(ProxyMode, AnEdiOrderIsConfirmedIntoTheResponseFile) {
    secrets << kPassword;
    // The file mixes CR LF with plain LF and puts a second line of order A1 after order B2, so
    // neither the line ends nor the grouping is regular.
    agentEnv.writeFile(QStringLiteral("order.txt"), "ORDER;A1;2026-12-15;PO-1\r\n"
                                                    "LINE;A1;ART-1;5;Tulpen\r\n"
                                                    "ORDER;B2;2026-12-16;PO-2\n"
                                                    "LINE;B2;ART-2;1;Rozen\n"
                                                    "LINE;A1;ART-3;2;Lelies\n");
    // Keys count in any letter case ("Command", "PASSWORD"), the first of two equal keys wins, and
    // a line without "=" is passed over. If the second "user" won, the login would fail.
    const QByteArray request =
        "Command=sndord_edi_ih\r\nuser=edi\r\nPASSWORD=" + kPassword.toUtf8() +
        "\r\nuser=ignored, the first counts\r\ncustomer=000123\r\n"
        "ordermsg=" +
        agentEnv.path(QStringLiteral("order.txt")).toUtf8() +
        "\r\norderresp=" + agentEnv.path(QStringLiteral("confirm.txt")).toUtf8() +
        "\r\nnote without equals sign\r\n";
    run(request);
    EXPECT_EQ(requestFile(), request) << "a request that worked leaves its file alone";
    // Orders and details are numbered separately, both from 0 and in the order of the file. ART-3
    // is therefore detail 2 although it belongs to order 0, A1.
    EXPECT_EQ(agentEnv.readFile(QStringLiteral("confirm.txt")),
              QByteArray("CompanyNo 0= 42\r\nOrdType 0= EDI\r\nOrdNo 0= A1\r\nLineNo 0= 0\r\n"
                         "OrderDate 0= 2026-12-15\r\n"
                         "CompanyNo 1= 42\r\nOrdType 1= EDI\r\nOrdNo 1= B2\r\nLineNo 1= 0\r\n"
                         "OrderDate 1= 2026-12-16\r\n"
                         "detail.CompanyNo 0= 42\r\ndetail.OrdNo 0= A1\r\ndetail.ArtNo 0= ART-1\r\n"
                         "detail.ArtDesc 0= Tulpen\r\n"
                         "detail.CompanyNo 1= 42\r\ndetail.OrdNo 1= B2\r\ndetail.ArtNo 1= ART-2\r\n"
                         "detail.ArtDesc 1= Rozen\r\n"
                         "detail.CompanyNo 2= 42\r\ndetail.OrdNo 2= A1\r\ndetail.ArtNo 2= ART-3\r\n"
                         "detail.ArtDesc 2= Lelies\r\n"));
    EXPECT_EQ(store().countCalls(QStringLiteral("Login")), 1);
    EXPECT_EQ(store().countCalls(QStringLiteral("postEDIOrder")), 1);
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);
    // 2 ORDER and 3 LINE records make 5.
    EXPECT_EQ(store().postedLines().size(), 5);
}

TEST_F(ProxyMode, VeryLongOrderLinesArriveWhole) {
    // A single line of more than 300,000 bytes has to pass through the request, the platform's
    // answer and the response file without being cut at a buffer's size.
    const QByteArray description(300000, 'x');
    agentEnv.writeFile(QStringLiteral("order.txt"),
                       "ORDER;L1;2026-12-15;PO-9\r\nLINE;L1;ART-9;1;" + description + "\r\n");
    run(ediRequest());
    EXPECT_EQ(requestFile(), ediRequest());
    EXPECT_TRUE(agentEnv.readFile(QStringLiteral("confirm.txt"))
                    .endsWith("detail.ArtDesc 0= " + description + "\r\n"));
}

TEST_F(ProxyMode, NoConfirmationsGiveAnEmptyResponseFile) {
    agentEnv.writeFile(QStringLiteral("order.txt"), "");
    // The planted text must disappear: an answer without confirmations still rewrites the file.
    agentEnv.writeFile(QStringLiteral("confirm.txt"), "old confirmations");
    run(ediRequest());
    EXPECT_EQ(QFileInfo(agentEnv.path(QStringLiteral("confirm.txt"))).size(), 0);
    EXPECT_EQ(store().countCalls(QStringLiteral("postEDIOrder")), 1) << "an empty order is posted";
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);
}

TEST_F(ProxyMode, FailuresAreAppendedToTheRequestFile) {
    // An order file that cannot be read: logged off once, the old confirmations stay.
    agentEnv.writeFile(QStringLiteral("confirm.txt"), "old confirmations");
    // The request goes in with LF alone, while the expected text is built from the CR LF form:
    // adding a failure rewrites the line ends of the whole file.
    const QByteArray lfOnly = ediRequest().replace("\r\n", "\n");
    run(lfOnly);
    const QByteArray expected = ediRequest() + "exception=Cannot open file \"" +
                                agentEnv.path(QStringLiteral("order.txt")).toUtf8() +
                                "\". No such file or directory\r\n";
    EXPECT_EQ(requestFile(), expected) << "every line ended by CR LF, the failure last";
    // The order file is read before the response file is touched, so a failure there costs the
    // caller nothing.
    EXPECT_EQ(agentEnv.readFile(QStringLiteral("confirm.txt")), QByteArray("old confirmations"));
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);

    // A refused login: the platform's message, and no logoff.
    const QByteArray wrong = ediRequest().replace(kPassword.toUtf8(), "wrong");
    run(wrong);
    EXPECT_EQ(requestFile(), wrong + "exception=Incorrect Username or password\r\n");
    // The count is still the 1 of the first case, because a session that was never opened is not
    // closed.
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);

    // Nobody answers at the service address.
    useDomain(QStringLiteral("http://127.0.0.1:1"));
    run(ediRequest());
    // What follows "exception=" is the network's own wording, so the start and the address are
    // checked and not the whole line.
    EXPECT_TRUE(requestFile().startsWith(ediRequest() + "exception="))
        << requestFile().toStdString();
    EXPECT_TRUE(requestFile().contains("URL:http://127.0.0.1:1/SOAP/"))
        << requestFile().toStdString();
}

TEST_F(ProxyMode, UnknownCommandsDoNothing) {
    // Letter case matters in the command's value, unlike in its key: "DWNCAT" is unknown although
    // "COMMAND=dwncat" works. The empty value is unknown as well.
    for (const char* command : {"SNDORD_EDI_IH", "DWNCAT", "Ordcat", "nothing", ""}) {
        SCOPED_TRACE(command);
        const QByteArray request = ediRequest(command);
        run(request);
        EXPECT_EQ(requestFile(), request);
    }
    EXPECT_EQ(store().countCalls(QStringLiteral("Login")), 0) << "nobody logged in";
    EXPECT_FALSE(QFileInfo::exists(agentEnv.path(QStringLiteral("confirm.txt"))));
}

TEST_F(ProxyMode, RequestFilesThatCannotBeReadAreReportedOnStandardError) {
    const QString missing = agentEnv.path(QStringLiteral("missing.txt"));
    // The process is started directly, since run() would first write a request file and here there
    // must be none.
    QProcess process;
    process.start(agent(), {missing});
    ASSERT_TRUE(process.waitForFinished(60000));
    // The exit status is 0 even so; a caller learns of the failure from standard error.
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError())
                    .contains(QStringLiteral("Cannot open file \"%1\"").arg(missing)));

    // 17 MiB is 17,825,792 bytes. A file refused for its size cannot get its failure appended, so
    // the message goes to standard error and the size must not change.
    QByteArray huge(17 * 1024 * 1024, 'x');
    const QString error = run(huge);
    EXPECT_TRUE(error.contains(QStringLiteral("larger than"))) << error.toStdString();
    EXPECT_EQ(requestFile().size(), huge.size()) << "left as it was";
}

TEST_F(ProxyMode, RequestFilesGetTheirFailureWhereverAndHoweverTheyAreWritten) {
    useDomain(QStringLiteral("http://127.0.0.1:1")); // every request fails to connect

    // Latin-1, as Windows programs write it: every byte goes back as it was.
    const QByteArray latin1 = "; Bestellung f\xfcr M\xfcller\r\ncommand=dwncat\r\nuser=j\xf6rg\r\n"
                              "password=x\r\ntarget=/tmp\r\n";
    run(latin1);
    EXPECT_TRUE(requestFile().startsWith(latin1 + "exception=")) << requestFile().toStdString();

    // A link: the file it names gets the line, and the link stays a link.
    agentEnv.writeFile(QStringLiteral("real.txt"), ediRequest());
    // Writing a new file and renaming it over the link would replace the link itself and leave
    // real.txt without the line.
    ASSERT_TRUE(QFile::link(agentEnv.path(QStringLiteral("real.txt")),
                            agentEnv.path(QStringLiteral("link.txt"))));
    runAgentOn(agentEnv.path(QStringLiteral("link.txt")));
    EXPECT_TRUE(QFileInfo(agentEnv.path(QStringLiteral("link.txt"))).isSymLink());
    EXPECT_TRUE(
        agentEnv.readFile(QStringLiteral("real.txt")).startsWith(ediRequest() + "exception="));

    // A file the agent may write in a folder it may not: rewritten in place, mode kept. Root
    // may write anywhere, so the agent runs as nobody then.
    const QString folder = agentEnv.path(QStringLiteral("closed"));
    const QString request = folder + QStringLiteral("/request.txt");
    QDir().mkpath(folder);
    agentEnv.writeFile(QStringLiteral("closed/request.txt"), ediRequest());
    ASSERT_EQ(::chmod(QFile::encodeName(request).constData(), 0666), 0);
    // Mode 0555 forbids creating or renaming files in the folder, so a temporary file beside the
    // request is impossible. The test sets 0755 again at its end so that the folder can be
    // emptied.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    std::function<void()> asNobody;
    if (::geteuid() == 0) {
        // Another user can reach the request only if the folders above it let him pass. The test
        // opens its own root; whether those further up do is what nobodyCanWrite() finds out.
        ASSERT_EQ(::chmod(QFile::encodeName(agentEnv.root()).constData(), 0755), 0);
        if (!nobodyCanWrite(request)) {
            GTEST_SKIP() << "running as root, and nobody cannot reach the test's files here";
        }
        // If the change of user fails, the process ends with _exit(), which runs no exit handlers
        // and flushes no buffers. Going on as root would make the folder's mode meaningless.
        asNobody = [] {
            if (!becomeNobody()) {
                ::_exit(99);
            }
        };
        // LeakSanitizer cannot stop the threads of a process that changed its user in some
        // sandboxes, and would hang there.
        extraEnvironment.insert(QStringLiteral("ASAN_OPTIONS"),
                                qEnvironmentVariable("ASAN_OPTIONS") +
                                    QStringLiteral(":detect_leaks=0"));
    }
    // Without root asNobody is empty, and the folder's mode already binds the current user.
    runAgentOn(request, asNobody);
    EXPECT_TRUE(agentEnv.readFile(QStringLiteral("closed/request.txt"))
                    .startsWith(ediRequest() + "exception="))
        << agentEnv.readFile(QStringLiteral("closed/request.txt")).toStdString();
    EXPECT_EQ(permissionBits(request), 0666u);
    // The request alone is listed, so nothing was left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("request.txt")});
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(ProxyMode, OrderFilesThatCouldNeverEndAreRefused) {
    const QString order = agentEnv.path(QStringLiteral("order.txt"));
    const QString fifo = agentEnv.path(QStringLiteral("fifo"));
    // A FIFO without a writer blocks a plain open for reading, so the kind of file has to be known
    // before the agent waits on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // 17 MiB = 17,825,792 bytes, above the 16 MiB = 16,777,216 bytes named in the message.
    agentEnv.writeFile(QStringLiteral("huge.txt"), QByteArray(17 * 1024 * 1024, 'x'));
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {fifo, "It is not a regular file"}, // nobody writes to it: opening would wait for ever
        {QStringLiteral("/dev/zero"), "It is not a regular file"}, // reading would never end
        {agentEnv.root(), "It is not a regular file"},
        {agentEnv.path(QStringLiteral("huge.txt")), "It is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The order path alone is exchanged, so the login and the rest of the request stay valid.
        const QByteArray request = ediRequest().replace(order.toUtf8(), c.path.toUtf8());
        run(request);
        EXPECT_EQ(requestFile(), request + "exception=Cannot open file \"" + c.path.toUtf8() +
                                     "\". " + c.reason + "\r\n");
    }
    EXPECT_EQ(store().countCalls(QStringLiteral("postEDIOrder")), 0);
    // One logoff for each of the four cases: the file is refused after the login, and before an
    // order is posted.
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 4);
}

TEST_F(ProxyMode, TheConfirmationFileKeepsWhatTheCallerMadeOfIt) {
    agentEnv.writeFile(QStringLiteral("order.txt"), "ORDER;C1;2026-12-15;PO-3\r\n");
    agentEnv.writeFile(QStringLiteral("answers.txt"), "old");
    const QString answers = agentEnv.path(QStringLiteral("answers.txt"));
    // 0640 differs from the mode a newly created file usually gets, so a file made anew instead of
    // rewritten would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(answers).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(answers, agentEnv.path(QStringLiteral("confirm.txt"))));
    run(ediRequest());
    EXPECT_EQ(requestFile(), ediRequest());
    EXPECT_TRUE(QFileInfo(agentEnv.path(QStringLiteral("confirm.txt"))).isSymLink());
    EXPECT_TRUE(agentEnv.readFile(QStringLiteral("answers.txt")).startsWith("CompanyNo 0= 42\r\n"));
    EXPECT_EQ(permissionBits(answers), 0640u);
}

} // namespace
} // namespace kv::test

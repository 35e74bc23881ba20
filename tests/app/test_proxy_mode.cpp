// kvebizcc in proxy mode, run as its callers run it, against the reference platform.
#include "app/ProxyModeFixture.h"

namespace kv::test {
namespace {

TEST_F(ProxyMode, AnEdiOrderIsConfirmedIntoTheResponseFile) {
    secrets << kPassword;
    agentEnv.writeFile(QStringLiteral("order.txt"), "ORDER;A1;2026-12-15;PO-1\r\n"
                                                    "LINE;A1;ART-1;5;Tulpen\r\n"
                                                    "ORDER;B2;2026-12-16;PO-2\n"
                                                    "LINE;B2;ART-2;1;Rozen\n"
                                                    "LINE;A1;ART-3;2;Lelies\n");
    const QByteArray request =
        "Command=sndord_edi_ih\r\nuser=edi\r\nPASSWORD=" + kPassword.toUtf8() +
        "\r\nuser=ignored, the first counts\r\ncustomer=000123\r\n"
        "ordermsg=" +
        agentEnv.path(QStringLiteral("order.txt")).toUtf8() +
        "\r\norderresp=" + agentEnv.path(QStringLiteral("confirm.txt")).toUtf8() +
        "\r\nnote without equals sign\r\n";
    run(request);
    EXPECT_EQ(requestFile(), request) << "a request that worked leaves its file alone";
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
    EXPECT_EQ(store().postedLines().size(), 5);
}

TEST_F(ProxyMode, VeryLongOrderLinesArriveWhole) {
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
    agentEnv.writeFile(QStringLiteral("confirm.txt"), "old confirmations");
    run(ediRequest());
    EXPECT_EQ(QFileInfo(agentEnv.path(QStringLiteral("confirm.txt"))).size(), 0);
    EXPECT_EQ(store().countCalls(QStringLiteral("postEDIOrder")), 1) << "an empty order is posted";
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);
}

TEST_F(ProxyMode, FailuresAreAppendedToTheRequestFile) {
    // An order file that cannot be read: logged off once, the old confirmations stay.
    agentEnv.writeFile(QStringLiteral("confirm.txt"), "old confirmations");
    const QByteArray lfOnly = ediRequest().replace("\r\n", "\n");
    run(lfOnly);
    const QByteArray expected = ediRequest() + "exception=Cannot open file \"" +
                                agentEnv.path(QStringLiteral("order.txt")).toUtf8() +
                                "\". No such file or directory\r\n";
    EXPECT_EQ(requestFile(), expected) << "every line ended by CR LF, the failure last";
    EXPECT_EQ(agentEnv.readFile(QStringLiteral("confirm.txt")), QByteArray("old confirmations"));
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);

    // A refused login: the platform's message, and no logoff.
    const QByteArray wrong = ediRequest().replace(kPassword.toUtf8(), "wrong");
    run(wrong);
    EXPECT_EQ(requestFile(), wrong + "exception=Incorrect Username or password\r\n");
    EXPECT_EQ(store().countCalls(QStringLiteral("Logoff")), 1);

    // Nobody answers at the service address.
    useDomain(QStringLiteral("http://127.0.0.1:1"));
    run(ediRequest());
    EXPECT_TRUE(requestFile().startsWith(ediRequest() + "exception="))
        << requestFile().toStdString();
    EXPECT_TRUE(requestFile().contains("URL:http://127.0.0.1:1/SOAP/"))
        << requestFile().toStdString();
}

TEST_F(ProxyMode, UnknownCommandsDoNothing) {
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
    QProcess process;
    process.start(agent(), {missing});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError())
                    .contains(QStringLiteral("Cannot open file \"%1\"").arg(missing)));

    QByteArray huge(17 * 1024 * 1024, 'x');
    const QString error = run(huge);
    EXPECT_TRUE(error.contains(QStringLiteral("larger than"))) << error.toStdString();
    EXPECT_EQ(requestFile().size(), huge.size()) << "left as it was";
}

} // namespace
} // namespace kv::test

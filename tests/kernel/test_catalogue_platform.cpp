// The kernel's catalogue operations against the reference platform.
#include "common/BuildConfig.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "server/PlatformFixture.h"
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapCodec.h"
#include "support/RecordingShell.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

const QString kPassword = QStringLiteral("cat-Secret-2");

class CatalogueOnPlatform : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("cat"), kPassword,
                {QStringLiteral("--cust-no"), QStringLiteral("000300")});
        const CommandResult added =
            runPlatform({QStringLiteral("articles"), QStringLiteral("--data"), dataFolder(),
                         QStringLiteral("--generate"), QStringLiteral("3000")});
        ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
        ASSERT_TRUE(serve());
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=" + platform.url().toUtf8() + "\n");
        kernel = std::make_unique<TdmEBIZKERNEL>(agentEnv.host(),
                                                 std::make_unique<RecordingShell>(shellCalls));
        kernel->getSessionInfo().UserName = QStringLiteral("cat");
        kernel->getSessionInfo().Pwd = kPassword;
        ASSERT_TRUE(kernel->login(kernel->getSettings().getServiceURL()));
        secrets << kPassword << kernel->getSessionInfo().SessionID;
        request.Custno = QStringLiteral("000300");
        request.Language = QStringLiteral("DE");
        QDir().mkpath(agentEnv.path(QStringLiteral("target")));
    }

    TestEnvironment agentEnv;
    QStringList shellCalls;
    std::unique_ptr<TdmEBIZKERNEL> kernel;
    TKVPriCatRequest request;
};

TEST_F(CatalogueOnPlatform, ADownloadReportsItsStepsAndDrivesTheHooks) {
    QStringList statuses;
    kernel->setOnStatus([&](QObject*, const QString& text) { statuses << text; });
    qint64 expected = 0;
    QList<qint64> progress;
    int ends = 0;
    kernel->setOnWorkBegin([&](QObject*, qint64 total) { expected = total; });
    kernel->setOnWork([&](QObject*, qint64 soFar) { progress << soFar; });
    kernel->setOnWorkEnd([&](QObject*, TWorkMode mode) {
        EXPECT_EQ(mode, TWorkMode::Read);
        ++ends;
    });
    request.TargetFolder = agentEnv.path(QStringLiteral("target"));
    request.DoVerify = true;
    kernel->downloadPriCat(request);

    ASSERT_EQ(statuses.size(), 3);
    EXPECT_EQ(statuses[0], QStringLiteral("The server is preparing data. Please Wait..."));
    EXPECT_TRUE(statuses[1].startsWith(QStringLiteral("Saving File...") + platform.url() +
                                       QStringLiteral("/pricat/")));
    EXPECT_TRUE(statuses[1].endsWith(QStringLiteral(".z?lang=DE")));
    EXPECT_EQ(statuses[2], QStringLiteral("Ready."));

    EXPECT_GT(expected, 0) << "the compressed size the platform announced";
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.back(), expected);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(ends, 1);

    EXPECT_EQ(request.TargetFolder, agentEnv.path(QStringLiteral("target/")));
    const QString file = agentEnv.path(QStringLiteral("target/KVEANPRICAT.TXT"));
    // The MSG, MDT and GRP records, then one record per article.
    EXPECT_EQ(agentEnv.readFile(QStringLiteral("target/KVEANPRICAT.TXT")).count('\n'), 3003);
    EXPECT_EQ(shellCalls, QStringList{QStringLiteral("open ") + file + u' ' +
                                      kernel->getSettings().DownloadFolder()});
    EXPECT_EQ(store().countCalls(QStringLiteral("deletePRICATFILE")), 1);

    // A folder with its "/" keeps it.
    request.DoVerify = false;
    kernel->downloadPriCat(request);
    EXPECT_EQ(request.TargetFolder, agentEnv.path(QStringLiteral("target/")));
    EXPECT_EQ(shellCalls.size(), 1);
}

TEST_F(CatalogueOnPlatform, TheOutsideServiceRequestIsRecorded) {
    kernel->sendPriCatToFena(request);
    const std::vector<platform::PriCatRequestRecord> recorded = store().priCatRequests();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].kind, QStringLiteral("fena"));
    EXPECT_EQ(recorded[0].custNo, QStringLiteral("000300"));
    EXPECT_EQ(recorded[0].language, QStringLiteral("DE"));
}

TEST_F(CatalogueOnPlatform, ThePlatformDeletesOnlyWhatItIssuedToTheCaller) {
    const std::unique_ptr<KVSoapServiceClient> service =
        kernel->getSessionService(kernel->getSessionInfo().ValidationServer);
    const QString address = service->getPRICATFILEURL(request);
    const QString name = catalogueFileNameOf(address);
    const QString file = name.left(name.indexOf(u'?'));
    const QString cases[] = {
        file,                              // without the query it was issued with
        QStringLiteral("../platform.db"),  // a path
        QStringLiteral("..\\platform.db"), // the other separator
        QStringLiteral("cache/") + file,   // another folder
        QString(),                         // nothing
    };
    for (const QString& bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        kernel->attachSessionHeader(*service);
        EXPECT_THROW(service->deletePRICATFILE(bad), ERemotableException);
    }
    EXPECT_TRUE(QFile::exists(dataFolder() + QStringLiteral("/platform.db")));
    EXPECT_EQ(post(address.left(address.indexOf(u'?')), {}).status, 404)
        << "only GET serves a catalogue";

    kernel->attachSessionHeader(*service);
    service->deletePRICATFILE(name);
    kernel->attachSessionHeader(*service);
    EXPECT_THROW(service->deletePRICATFILE(name), ERemotableException) << "deleted already";
}

} // namespace

TEST(CatalogueNames, TheLastSegmentOfTheAddressQueryIncluded) {
    const struct {
        const char* address;
        const char* name;
    } cases[] = {
        {"http://h/pricat/abc.z", "abc.z"},
        {"http://h/pricat/abc.z?lang=EN&x=1", "abc.z?lang=EN&x=1"},
        {"http://h/pricat\\abc.z", "abc.z"},
        {"abc.z", "abc.z"},
        {"http://h/pricat/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalogueFileNameOf(QString::fromLatin1(c.address)), QString::fromLatin1(c.name))
            << c.address;
    }
}

TEST(CatalogSoapContract, AddressesFollowTheHost) {
    const CatalogSoapContract contract(QStringLiteral("https://cat.example.net/"));
    EXPECT_EQ(contract.endpoint(),
              QStringLiteral("https://cat.example.net/ccmessaging/catalog.asmx"));
    EXPECT_EQ(contract.targetNamespace(), QStringLiteral("https://cat.example.net/ccmessaging/"));
    EXPECT_EQ(contract.soapAction(QStringLiteral("SendCatalog")),
              QStringLiteral("https://cat.example.net/ccmessaging/catalog.asmx/SendCatalog"));
    ASSERT_EQ(CatalogSoapContract::operations().size(), 2U);
    EXPECT_EQ(CatalogSoapContract::operations()[1].parameters.size(), 6U);

    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                  QByteArray("[map]\n") + KVEBIZ_CATALOG_SERVICE_HOST + "=http://127.0.0.1:9000\n");
    const TdmEBIZKERNEL kernel(env.host());
    EXPECT_EQ(kernel.catalogContract().endpoint(),
              QStringLiteral("http://127.0.0.1:9000/ccmessaging/catalog.asmx"))
        << "a mapping of the settings redirects the built-in host";
}

} // namespace kv::test

// The platform's directory of domains, loaded from the reference platform: the cache file, the
// default domain and the order of the events.
#include "AgentOnPlatform.h"
#include "dataset/ClientDataSet.h"
#include "messaging/DPlatform.h"
#include "server/DirectoryStore.h"
#include "soap/AppServerContract.h"
#include "soap/SoapCodec.h"
#include "support/CannedHttpServer.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// Serves two domains whose endpoint and package location come from the name in lower case:
// "Services" gets the platform's URL plus "/services" and the location "kvx-services", the values
// the tests spell out.
class PlatformDataOnPlatform : public AgentOnPlatform {
protected:
    void SetUp() override {
        ASSERT_TRUE(serve());
        platform::PlatformStore s = store();
        platform::DirectoryStore directory(s);
        for (const char* name : {"Wholesale", "Services"}) {
            platform::DomainRecord domain;
            domain.name = QString::fromLatin1(name);
            domain.endpoint = platform.url() + QStringLiteral("/") + domain.name.toLower();
            domain.scripts = QStringLiteral("scripts");
            domain.interfaceName = QStringLiteral("IKVSoapService");
            domain.server = QStringLiteral("kvsoapservice.dll");
            domain.packageLocation = QStringLiteral("kvx-") + domain.name.toLower();
            // Kept in the order of adding, so ids[0] is Wholesale and ids[1] is Services.
            ids << directory.addDomain(domain);
        }
    }

    // Loads the domains with settings lines under [soap]; what the events said, in order.
    QStringList load(TPlatformData& data, const QString& url) {
        // The handlers below write to this local list by reference, so they are replaced by empty
        // ones before the function returns; data lives on in the test.
        QStringList events;
        data.setOnDomainChanged([&](QObject*, const QString& name, int id, const QString& endpoint,
                                    const QString& scripts, const QString& interfaceName,
                                    const QString& server, const QString& location) {
            // One line with every argument in the order received, so a swapped pair of them fails
            // the comparison as surely as a wrong value.
            events << QStringList({QStringLiteral("changed"), name, QString::number(id), endpoint,
                                   scripts, interfaceName, server, location})
                          .join(u' ');
        });
        data.setOnDomainsLoaded([&](QObject*) { events << QStringLiteral("loaded"); });
        data.openDomains(url);
        // A nonfatal check, because the fatal kind returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return data.OpenCount() == 0; }, 20000));
        // Events that come after the count has dropped to 0 still have to land in the list, or a
        // test expecting none could pass too early.
        waitForQuiet();
        data.setOnDomainChanged({});
        data.setOnDomainsLoaded({});
        return events;
    }

    QString cacheFile() { return kernel().getObjectPath(QStringLiteral("domains.cds")); }

    QList<int> ids;
};

TEST_F(PlatformDataOnPlatform, WithoutADefaultDomainNothingIsSelectedAndTheCacheIsWritten) {
    TPlatformData data(kernel());
    EXPECT_EQ(load(data, kernel().getSettings().getServiceURL()),
              QStringList(QStringLiteral("loaded")));
    // The current domain is the record the dataset stands on, so there is an id here although no
    // change event was raised.
    EXPECT_EQ(data.getDomainID(), ids[0]) << "the first domain is the current one";
    ASSERT_TRUE(questions.shown.isEmpty()) << questions.shown.join(u'\n').toStdString();

    dataset::ClientDataSet cached;
    cached.loadFromFile(cacheFile());
    ASSERT_EQ(cached.recordCount(), 2);
    // Moves to the second row, which is Services, so the field check below reads a record other
    // than the one the file opens on.
    cached.last();
    EXPECT_EQ(cached.fieldByName(u"KVXLOC").asString(), QStringLiteral("kvx-services"));
    // Compares the complete packets, which catches a difference in any field or row that the count
    // and the single value above would miss.
    EXPECT_EQ(cached.saveToBytes(dataset::DataPacketFormat::Binary),
              data.cdsDOMAINS.saveToBytes(dataset::DataPacketFormat::Binary));
}

TEST_F(PlatformDataOnPlatform, TheConfiguredDomainIsSelectedBeforeTheDomainsAreLoaded) {
    // The default is the second domain, so the selection has to move off the first record to pass.
    TPlatformData data(kernel("defdomid=" + QByteArray::number(ids[1]) + "\n"));
    const QString endpoint = platform.url() + QStringLiteral("/services");
    // The change comes before the loaded event, so a handler of the latter already finds the
    // configured domain selected.
    EXPECT_EQ(load(data, kernel().getSettings().getServiceURL()),
              QStringList({QStringLiteral("changed Services %1 %2 scripts IKVSoapService "
                                          "kvsoapservice.dll kvx-services")
                               .arg(ids[1])
                               .arg(endpoint),
                           QStringLiteral("loaded")}));
    EXPECT_EQ(data.getDomainID(), ids[1]);
}

TEST_F(PlatformDataOnPlatform, ACacheThatCannotBeWrittenIsReportedAndTheDomainsAreStillOffered) {
    TPlatformData data(kernel("defdomid=" + QByteArray::number(ids[0]) + "\n"));
    // A folder where the file should be: not even root can replace it.
    ASSERT_TRUE(QDir().mkpath(cacheFile() + QStringLiteral("/taken")));
    const QStringList events = load(data, kernel().getSettings().getServiceURL());
    // The same two events as after a load whose cache was written: the failure stops neither the
    // selection nor the loaded event.
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].startsWith(QStringLiteral("changed Wholesale")));
    EXPECT_EQ(events[1], QStringLiteral("loaded"));
    // The failure is reported once, with the name of the file in the message.
    ASSERT_EQ(questions.shown.size(), 1);
    EXPECT_TRUE(questions.shown[0].contains(QStringLiteral("domains.cds")))
        << questions.shown[0].toStdString();
}

TEST_F(PlatformDataOnPlatform, AFailedLoadWritesNothingAndRaisesNoEvent) {
    TPlatformData data(kernel());
    // The server is running but has no service at this path, so the load itself fails and not even
    // the loaded event is raised.
    EXPECT_TRUE(load(data, platform.url() + QStringLiteral("/no/such/service")).isEmpty());
    EXPECT_FALSE(data.cdsDOMAINS.isActive());
    // The cache is not created from a failed load, not even as an empty file.
    EXPECT_FALSE(QFile::exists(cacheFile()));
    EXPECT_EQ(questions.shown.size(), 1);
}

// A platform that answers with a packet holding the configured id twice.
TEST(PlatformDataPacket, OfTwoDomainsWithTheConfiguredIdTheFirstIsSelected) {
    // A canned answer stands in for the platform here, so that the packet can hold the same id
    // twice.
    CannedHttpServer server;
    // The ids are 3, 7 and 7. The match is not the first row, so staying put fails, and the two
    // matches have different names, so taking the last one fails as well.
    const QByteArray packet =
        R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
        R"(<FIELD attrname="DOMAINID" fieldtype="i4"/><FIELD attrname="MASTERDOMAINID" fieldtype="i4"/>)"
        R"(<FIELD attrname="DOMAINNAME" fieldtype="string" WIDTH="100"/>)"
        R"(<FIELD attrname="ENDPOINT" fieldtype="string" WIDTH="255"/>)"
        R"(<FIELD attrname="SCRIPTS" fieldtype="string" WIDTH="30"/>)"
        R"(<FIELD attrname="INTERFACE" fieldtype="string" WIDTH="50"/>)"
        R"(<FIELD attrname="SERVER" fieldtype="string" WIDTH="30"/>)"
        R"(<FIELD attrname="KVXLOC" fieldtype="string" WIDTH="50"/>)"
        R"(<FIELD attrname="REMARKS" fieldtype="bin.hex" SUBTYPE="Binary"/>)"
        R"(<FIELD attrname="DOMAINICON" fieldtype="bin.hex" SUBTYPE="Binary"/>)"
        R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
        R"(<ROW DOMAINID="3" DOMAINNAME="Other"/><ROW DOMAINID="7" DOMAINNAME="First seven"/>)"
        R"(<ROW DOMAINID="7" DOMAINNAME="Second seven"/></ROWDATA></DATAPACKET>)";
    soap::Writer answer(soap::kAppServerNs, QStringLiteral("SAS_GetRecordsResponse"));
    answer.param("return", packet);
    server.answer(200, answer.toBytes());

    TestEnvironment env;
    // Written before the kernel is built, so that the setting is in place whenever the kernel
    // reads it.
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[soap]\ndefdomid=7\n");
    TdmEBIZKERNEL kernel(env.host());
    TPlatformData data(kernel);
    QStringList selected;
    data.setOnDomainChanged([&](QObject*, const QString& name, int, const QString&, const QString&,
                                const QString&, const QString&,
                                const QString&) { selected << name; });
    // This kernel was never logged in; loading the domains does not need it.
    data.openDomains(server.url());
    ASSERT_TRUE(waitUntil([&] { return data.OpenCount() == 0; }, 20000));
    // A list with one entry also shows that the second match raised no further change event.
    EXPECT_EQ(selected, QStringList(QStringLiteral("First seven")));
    // The dataset is left on the selected record, so its fields agree with what the event
    // reported.
    EXPECT_EQ(data.cdsDOMAINS.fieldByName(u"DOMAINNAME").asString(), QStringLiteral("First seven"));
}

} // namespace
} // namespace kv::test

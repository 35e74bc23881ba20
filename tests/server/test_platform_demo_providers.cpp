// `kvplatform demo`: its domains and menus, fetched through the agent's provider client.
#include "DataPacketReading.h"
#include "PlatformFixture.h"
#include "server/AppServerProviders.h"
#include "soap/AppServerSoap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kv::test {
namespace {

const QString kMenuCommand = QString::fromLatin1(platform::AppServerProviders::kUserMenuCommand);

ProviderParams menuParams(int userId, const QString& language) {
    return {{QStringLiteral("pUSERID"), userId}, {QStringLiteral("pLANGUAGE"), language}};
}

class PlatformDemoProviders : public PlatformTest {};

TEST_F(PlatformDemoProviders, DemoSeedsDomainsAndMenusInTwoLanguages) {
    // Seeded twice: the second run renews the passwords and adds no second set of domains.
    std::map<QString, QString> passwords;
    for (int run = 0; run < 2; ++run) {
        const CommandResult seeded =
            runPlatform({QStringLiteral("demo"), QStringLiteral("--data"), dataFolder()});
        ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
        for (const auto& [user, password] : readDemoOutput(seeded.out).users) {
            passwords[user] = password;
            secrets << password;
        }
    }
    ASSERT_TRUE(serve());
    const AppServerSoapClient server(platform.serviceUrl());

    const Packet domains = readPacket(server.AS_GetRecords(QStringLiteral("provDOMAINS")));
    ASSERT_EQ(domains.rows.size(), 2u);
    EXPECT_EQ(domains.rows[0].at("DOMAINNAME"), "Wholesale");
    EXPECT_EQ(domains.rows[1].at("DOMAINNAME"), "Services");
    for (const Attributes& d : domains.rows) {
        EXPECT_TRUE(d.at("ENDPOINT").starts_with("http://")) << d.at("ENDPOINT");
        EXPECT_TRUE(d.at("KVXLOC").starts_with("kvx")) << d.at("KVXLOC");
    }

    const auto menuOf = [&](const QString& user, const QString& language) {
        const TKVSessionInfo s = login(user, passwords[user]);
        return readPacket(server.AS_GetRecords(QStringLiteral("provUSERMENU"), kMenuCommand,
                                               menuParams(s.UserID, language), s))
            .rows;
    };
    const std::vector<Attributes> english = menuOf(QStringLiteral("demo"), QStringLiteral("EN"));
    const std::vector<Attributes> german = menuOf(QStringLiteral("demo"), QStringLiteral("DE"));
    ASSERT_EQ(english.size(), german.size());
    std::map<std::string, std::string> folderOf; // AAPPID of each folder -> its parent
    std::vector<std::string> urls;
    int translated = 0;
    for (size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(english[i].at("AAPPID"), german[i].at("AAPPID"));
        translated += english[i].at("ACAPTION") != german[i].at("ACAPTION") ? 1 : 0;
        urls.push_back(english[i].at("ACOMMANDURL"));
        if (urls.back() == "#") {
            folderOf[english[i].at("AAPPID")] = english[i].at("AMASTERAPPID");
        }
    }
    EXPECT_GE(translated, 5);
    const auto nested = std::count_if(folderOf.begin(), folderOf.end(), [&](const auto& folder) {
        return folderOf.count(folder.second) == 1;
    });
    EXPECT_GE(nested, 1) << "a folder inside a folder";
    for (const char* url : {"($OBJ)/Orders.kvx", "($obj)/Crm.kvx"}) {
        EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end()) << url;
    }
    EXPECT_TRUE(std::any_of(urls.begin(), urls.end(),
                            [](const std::string& u) { return u.starts_with("https://"); }));
    EXPECT_TRUE(std::any_of(urls.begin(), urls.end(),
                            [](const std::string& u) { return u.ends_with(".pdf"); }));
    // Not everyone is granted everything; nobody logged in sees the public web site only.
    EXPECT_LT(menuOf(QStringLiteral("buyer"), QStringLiteral("NL")).size(), english.size());
    const std::vector<Attributes> publicMenu =
        readPacket(server.AS_GetRecords(QStringLiteral("provUSERMENU"), kMenuCommand,
                                        menuParams(0, QStringLiteral("DE"))))
            .rows;
    ASSERT_EQ(publicMenu.size(), 1u);
    EXPECT_TRUE(publicMenu[0].at("ACOMMANDURL").starts_with("https://"));
}

} // namespace
} // namespace kv::test

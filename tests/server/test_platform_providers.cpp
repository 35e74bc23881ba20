// The platform's dataset providers, fetched over HTTP from a running kvplatform through the
// agent's provider client; packets are read with pugixml.
#include "DataPacketReading.h"
#include "PlatformFixture.h"
#include "server/AppServerProviders.h"
#include "server/DirectoryStore.h"
#include "soap/AppServerSoap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kv::test {
namespace {

using platform::AppServerProviders;

// The text comes from the server's own constant, so the accepted calls follow it if it changes;
// the refused variants below are mostly built by adding to it.
const QString kMenuCommand = QString::fromLatin1(AppServerProviders::kUserMenuCommand);
const QString kPassword = QStringLiteral("provider-Secret-1");
// A call with no session, one with an invented id and one after logoff are all expected to give
// this same message.
const QString kSessionFault = QStringLiteral("Session expired or invalid");

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The id goes in as an integer and the language as text, and the types matter: the same id sent as
// text is refused in OnlyTheMenuCommandTextIsRun. That test also relies on the order here, taking
// element 0 as pUSERID and element 1 as pLANGUAGE.
ProviderParams menuParams(int userId, const QString& language) {
    return {{QStringLiteral("pUSERID"), userId}, {QStringLiteral("pLANGUAGE"), language}};
}

// A test menu, by index: folder 0 holds command 1 and folder 2, which holds command 3; 4 is
// public; 5 is granted to bob only; 6 has no texts at all. Alice gets 0 to 3 and 6.
struct TestEntry {
    // Index of the parent in testMenu(), or -1 at the top level. A parent must stand before its
    // children, because SetUp looks its id up in menuIds while that list is still filling: entry 3
    // has parent 2, whose id is stored by then.
    int parent;
    const char* url;
    bool isPublic;
    // With no texts at all, the application name is expected as the caption.
    std::vector<platform::MenuText> texts;
};

// Captions and help are read as UTF-8, since some hold umlauts. A missing help stays nullopt
// rather than becoming an empty string, because the menu test expects the help column to be absent
// in that case.
platform::MenuText text(const char* language, const char* caption,
                        std::optional<const char*> help = std::nullopt) {
    return {QString::fromLatin1(language), QString::fromUtf8(caption),
            help ? std::optional<QString>(QString::fromUtf8(*help)) : std::nullopt};
}

const std::vector<TestEntry>& testMenu() {
    // Built on the first call and kept, so the reference returned stays valid for the whole run.
    // Entry 3 stores its German text under a lower-case "de", which makes the language lookup
    // prove that it ignores case on the stored side too.
    static const std::vector<TestEntry> entries = {
        {-1, "#", false, {text("EN", "Tools"), text("DE", "Werkzeuge")}},
        {0,
         "($OBJ)/Orders.kvx",
         false,
         {text("EN", "Order entry", "Enter orders"), text("DE", "Auftragserfassung", "Aufträge")}},
        {0, "#", false, {text("EN", "Reports")}},
        {2,
         "https://example.com/report",
         false,
         {text("EN", "Report", "About the report"), text("de", "Bericht")}},
        {-1, "https://www.example.com/", true, {text("EN", "Web site"), text("DE", "Webseite")}},
        {-1, "($obj)/Crm.kvx", false, {text("EN", "CRM")}},
        {-1, "docs/terms.pdf", false, {}},
    };
    return entries;
}

// Holds each byte value from 0 to 255 once. A transfer that stopped at the zero byte or treated
// the icon as text would change it and fail the comparison.
QByteArray iconBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.append(char(i));
    }
    return bytes;
}

class PlatformProviders : public PlatformTest {
protected:
    // The order matters: users come first because grants need their ids, and the first domain
    // comes before the second, which names it as master. Serving starts last, when the data is
    // complete. If the ASSERT there fails, googletest skips the test body.
    void SetUp() override {
        const auto person = [](const char* first, const char* last, const char* company,
                               const char* language) {
            QStringList args = {QStringLiteral("--first-name"),
                                QString::fromLatin1(first),
                                QStringLiteral("--last-name"),
                                QString::fromLatin1(last),
                                QStringLiteral("--language"),
                                QString::fromLatin1(language),
                                QStringLiteral("--email"),
                                QString::fromLatin1(first).toLower() + QStringLiteral("@x.test")};
            // An empty company leaves the option out altogether, so the user has no company
            // instead of one with an empty id.
            if (*company != '\0') {
                args << QStringLiteral("--company-id") << QString::fromLatin1(company);
            }
            return args;
        };
        // Alice and anna share company 7 and bob is alone in 8. Carol and dave both have none,
        // which lets the online users test show that two users without a company do not count as
        // colleagues.
        addUser(QStringLiteral("alice"), kPassword, person("Alice", "Adams", "7", "DE"));
        addUser(QStringLiteral("anna"), kPassword, person("Anna", "Andersen", "7", "NL"));
        addUser(QStringLiteral("bob"), kPassword, person("Bob", "Berg", "8", "EN"));
        addUser(QStringLiteral("carol"), kPassword, person("Carol", "Cole", "", "EN"));
        addUser(QStringLiteral("dave"), kPassword, person("Dave", "Dunn", "", "EN"));
        platform::PlatformStore db = store();
        // Each name must have been added above, since the result of the lookup is dereferenced
        // directly.
        for (const char* name : {"alice", "anna", "bob", "carol", "dave"}) {
            ids[name] = db.findUser(QString::fromLatin1(name))->id;
        }
        platform::DirectoryStore directory(db);
        platform::DomainRecord domain;
        domain.name = QStringLiteral("Wholesale");
        domain.endpoint = QStringLiteral("http://127.0.0.1:8642");
        domain.scripts = QStringLiteral("/SOAP/");
        domain.interfaceName = QStringLiteral("IKVSOAPService");
        domain.server = QStringLiteral("kvsoapservice.dll");
        domain.packageLocation = QStringLiteral("kvx");
        // Line break, umlaut, markup characters and quotes together check that the remarks survive
        // both the packet and the SOAP envelope unchanged.
        domain.remarks = QStringLiteral("Zeile 1\r\nÄrger & <Tags> \"quoted\"");
        domain.icon = iconBytes();
        domainIds.push_back(directory.addDomain(domain));
        // Only the name and master are set. What is left at its default shows how unset columns
        // are sent: texts as empty attributes, remarks and icon not at all.
        platform::DomainRecord second;
        second.name = QStringLiteral("Services");
        second.masterDomainId = domainIds[0];
        domainIds.push_back(directory.addDomain(second));
        for (const TestEntry& e : testMenu()) {
            platform::MenuEntryRecord record;
            record.parentId = e.parent < 0 ? std::nullopt : std::optional<int>(menuIds[e.parent]);
            // The size is still the index of the entry being added, because push_back comes at the
            // end of the loop. Entry 6 is therefore named "App6", which the menu test expects as
            // its caption.
            record.appName = QStringLiteral("App%1").arg(menuIds.size());
            record.commandUrl = QString::fromLatin1(e.url);
            record.isPublic = e.isPublic;
            // A single entry gets an icon, so the menu test can check both its content and its
            // absence elsewhere.
            if (menuIds.size() == 1) {
                record.icon = iconBytes();
            }
            menuIds.push_back(directory.addMenuEntry(record, e.texts));
        }
        // Entry 4 is left out because it is public and must reach alice without a grant; entry 5
        // is left out so that its absence from her menu can be seen.
        for (const int entry : {0, 1, 2, 3, 6}) {
            directory.grantMenuEntry(ids["alice"], menuIds[entry]);
        }
        directory.grantMenuEntry(ids["bob"], menuIds[5]);
        ASSERT_TRUE(serve());
    }

    // Each call makes a fresh client, so nothing carries over between calls except the session
    // passed in. The path can be replaced to reach the service at another address.
    AppServerSoapClient client(const QString& path = kServicePath) const {
        return AppServerSoapClient(platform.url() + path);
    }
    // Logs in anew at each call, so one user can hold several sessions;
    // NobodyReadsAnotherUsersMenu ends one of alice's and goes on using the other.
    TKVSessionInfo session(const char* user) { return login(QString::fromLatin1(user), kPassword); }
    // The user whose menu is asked for and the session are separate arguments, so a test can ask
    // for one user's menu with another's session. With nullopt the call carries no session.
    Packet menu(int userId, const QString& language, const std::optional<TKVSessionInfo>& s) {
        return readPacket(client().AS_GetRecords(QStringLiteral("provUSERMENU"), kMenuCommand,
                                                 menuParams(userId, language), s));
    }
    // The fault message of a call, empty when it succeeds.
    static QString faultOf(const std::function<void()>& call) {
        // Only faults sent by the server are turned into text. Any other exception, such as one
        // from reading a packet, leaves this method and fails the test instead of passing for a
        // refusal.
        try {
            call();
        } catch (const ERemotableException& e) {
            return e.message();
        }
        return {};
    }

    // User ids by login name. Indexing with a name that SetUp did not store would add it with id
    // 0, which the menu provider takes as nobody logged in.
    std::map<std::string, int> ids;
    std::vector<int> domainIds;
    // Runs parallel to testMenu(): menuIds[3] is the database id of entry 3.
    std::vector<int> menuIds;
};

TEST_F(PlatformProviders, DomainsNeedNoSessionAndCarryEveryColumn) {
    const Packet packet = readPacket(client().AS_GetRecords(QStringLiteral("provDOMAINS")));
    // Each string joins a column's name, type and attributes, and the vector comparison also fixes
    // the column order.
    EXPECT_EQ(packet.fields,
              (std::vector<std::string>{
                  "DOMAINID i4", "MASTERDOMAINID i4", "DOMAINNAME string WIDTH=100",
                  "ENDPOINT string WIDTH=255", "SCRIPTS string WIDTH=30",
                  "INTERFACE string WIDTH=50", "SERVER string WIDTH=30", "KVXLOC string WIDTH=50",
                  "REMARKS bin.hex SUBTYPE=Binary", "DOMAINICON bin.hex SUBTYPE=Binary"}));
    ASSERT_EQ(packet.rows.size(), 2u);
    // A copy, so that the remarks can be checked decoded and then removed. The rest is compared as
    // a whole map, which fails on an unexpected attribute as well as on a missing one;
    // MASTERDOMAINID is absent here because this domain has no master.
    Attributes first = packet.rows[0];
    ASSERT_EQ(first.count("REMARKS"), 1u);
    EXPECT_EQ(QString::fromUtf8(base64Value(first, "REMARKS")),
              QStringLiteral("Zeile 1\r\nÄrger & <Tags> \"quoted\""));
    first.erase("REMARKS");
    EXPECT_EQ(first, (Attributes{{"DOMAINID", std::to_string(domainIds[0])},
                                 {"DOMAINNAME", "Wholesale"},
                                 {"ENDPOINT", "http://127.0.0.1:8642"},
                                 {"SCRIPTS", "/SOAP/"},
                                 {"INTERFACE", "IKVSOAPService"},
                                 {"SERVER", "kvsoapservice.dll"},
                                 {"KVXLOC", "kvx"},
                                 {"DOMAINICON", iconBytes().toBase64().toStdString()}}));
    // NULLs are absent; empty texts are there.
    EXPECT_EQ(packet.rows[1], (Attributes{{"DOMAINID", std::to_string(domainIds[1])},
                                          {"MASTERDOMAINID", std::to_string(domainIds[0])},
                                          {"DOMAINNAME", "Services"},
                                          {"ENDPOINT", ""},
                                          {"SCRIPTS", ""},
                                          {"INTERFACE", ""},
                                          {"SERVER", ""},
                                          {"KVXLOC", ""}}));
}

TEST_F(PlatformProviders, CountLimitsTheRowsAndProvidersAreNamedExactly) {
    const auto rows = [&](int count) {
        return readPacket(
            client().AS_GetRecords(QStringLiteral("provDOMAINS"), {}, {}, std::nullopt, count));
    };
    // Two domains are stored. A count of 0 still gives a packet with all ten fields, 5 is more
    // than there are and gives both, and -1 sets no limit.
    EXPECT_EQ(rows(0).rows.size(), 0u);
    EXPECT_EQ(rows(0).fields.size(), 10u) << "the field list comes without rows";
    EXPECT_EQ(rows(1).rows.size(), 1u);
    EXPECT_EQ(rows(5).rows.size(), 2u);
    EXPECT_EQ(rows(-1).rows.size(), 2u);

    // Names are matched with case, so "provdomains" is unknown although "provDOMAINS" exists. -2
    // lies just below the lowest accepted count and is refused instead of being taken as no limit.
    const struct {
        QString provider;
        int count;
        QString fault;
    } refused[] = {
        {QStringLiteral("provNOTHING"), -1, QStringLiteral("Unknown provider \"provNOTHING\"")},
        {QStringLiteral("provdomains"), -1, QStringLiteral("Unknown provider \"provdomains\"")},
        {QString(), -1, QStringLiteral("Unknown provider \"\"")},
        {QStringLiteral("provDOMAINS"), -2,
         QStringLiteral("Count is -2; it must be -1 for every row, or a number of rows from 0")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(utf8(c.provider));
        EXPECT_EQ(
            faultOf([&] { client().AS_GetRecords(c.provider, {}, {}, std::nullopt, c.count); }),
            c.fault);
    }
}

TEST_F(PlatformProviders, OnlineUsersShowLiveSessionsOfTheCompanyAndNoSessionId) {
    EXPECT_EQ(faultOf([&] { client().AS_GetRecords(QStringLiteral("provONLINEUSERS")); }),
              kSessionFault);
    // The id has the usual length of 32 characters but no login issued it. Pairing it with alice's
    // real user id shows that a correct user id does not make up for an unknown session.
    TKVSessionInfo forged;
    forged.SessionID = QStringLiteral("0123456789abcdef0123456789abcdef");
    forged.UserID = ids["alice"];
    EXPECT_EQ(
        faultOf([&] { client().AS_GetRecords(QStringLiteral("provONLINEUSERS"), {}, {}, forged); }),
        kSessionFault);

    // The login is bracketed by two clock readings, each moved outwards by a millisecond as slack.
    // The check needs the server's clock to agree with the test's.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const TKVSessionInfo alice = session("alice");
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    // The raw bytes are searched before they are parsed, so a secret would be found anywhere in
    // the packet, even in a part that readPacket does not return.
    const auto fetch = [&](const TKVSessionInfo& s) {
        const QByteArray bytes =
            client().AS_GetRecords(QStringLiteral("provONLINEUSERS"), {}, {}, s);
        for (const QString& secret : secrets) {
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << "a packet holds a secret";
        }
        return readPacket(bytes);
    };
    const Packet first = fetch(alice);
    EXPECT_EQ(first.fields, (std::vector<std::string>{
                                "clcSTATUS i4 readonly=true", "USER_ID i4 required=true",
                                "FIRST_NAME string WIDTH=30", "LAST_NAME string WIDTH=30",
                                "LANGUAGE_CODE string WIDTH=3 required=true",
                                "SESSIONID string WIDTH=32", "SESSIONTIME SQLdateTime",
                                "ISONLINE fixed DECIMALS=9 WIDTH=15", "EMAIL string WIDTH=100"}));
    ASSERT_EQ(first.rows.size(), 2u) << "alice sees her company: herself and anna";
    // A copy, because the session time differs from run to run: it is checked against the bracket
    // and removed before the whole row is compared.
    Attributes aliceRow = first.rows[0];
    // The milliseconds follow the seconds without a separator: 20240102T10:20:30123 reads as 30
    // seconds and 123 milliseconds.
    const QDateTime since = QDateTime::fromString(QString::fromStdString(aliceRow["SESSIONTIME"]),
                                                  QStringLiteral("yyyyMMdd'T'HH:mm:sszzz"));
    EXPECT_TRUE(since.isValid()) << aliceRow["SESSIONTIME"];
    // The text names no zone, so Qt parses it as local time. Taking the same date and clock time
    // as UTC keeps the value; converting it would shift 12:00 to 10:00 on a machine two hours
    // ahead of UTC.
    const QDateTime sinceUtc(since.date(), since.time(), Qt::UTC);
    EXPECT_TRUE(before <= sinceUtc && sinceUtc <= after) << aliceRow["SESSIONTIME"];
    aliceRow.erase("SESSIONTIME");
    // SESSIONID is present but empty even in the caller's own row. Someone online has clcSTATUS 1
    // and ISONLINE 1.
    EXPECT_EQ(aliceRow, (Attributes{{"clcSTATUS", "1"},
                                    {"USER_ID", std::to_string(ids["alice"])},
                                    {"FIRST_NAME", "Alice"},
                                    {"LAST_NAME", "Adams"},
                                    {"LANGUAGE_CODE", "DE"},
                                    {"SESSIONID", ""},
                                    {"ISONLINE", "1"},
                                    {"EMAIL", "alice@x.test"}}));
    // Someone offline has -1 and 0 instead, and no SESSIONTIME: the comparison of the whole row
    // would fail if it were sent.
    EXPECT_EQ(first.rows[1], (Attributes{{"clcSTATUS", "-1"},
                                         {"USER_ID", std::to_string(ids["anna"])},
                                         {"FIRST_NAME", "Anna"},
                                         {"LAST_NAME", "Andersen"},
                                         {"LANGUAGE_CODE", "NL"},
                                         {"SESSIONID", ""},
                                         {"ISONLINE", "0"},
                                         {"EMAIL", "anna@x.test"}}));

    // Anna comes and goes: her presence follows her session.
    const TKVSessionInfo anna = session("anna");
    // Fetches again at each call, so each expectation sees the state of that moment. The row is
    // returned by value, as the packet it belongs to is gone when the lambda ends.
    const auto annaRow = [&] {
        return fetch(alice).rows.at(1);
    };
    EXPECT_EQ(annaRow()["clcSTATUS"], "1");
    EXPECT_EQ(annaRow()["SESSIONID"], "");
    EXPECT_EQ(annaRow().count("SESSIONTIME"), 1u);
    // Alice's session stays open, so the change in the next two checks comes from anna's logoff
    // alone.
    ASSERT_TRUE(ask("Logoff", anna.SessionID));
    EXPECT_EQ(annaRow()["clcSTATUS"], "-1");
    EXPECT_EQ(annaRow().count("SESSIONTIME"), 0u);

    // Without a company a user sees only themselves; another company sees only its own.
    const struct {
        const char* caller;
        std::vector<std::string> seen;
    } scopes[] = {{"carol", {"carol"}}, {"bob", {"bob"}}, {"anna", {"alice", "anna"}}};
    // Anna must stay the last caller, because the call log check below expects the newest call to
    // be hers.
    for (const auto& scope : scopes) {
        SCOPED_TRACE(scope.caller);
        std::vector<std::string> seen;
        for (const Attributes& row : fetch(session(scope.caller)).rows) {
            // Turns the user id back into a login name. An id that matches no test user is kept as
            // a number, so a failure shows which extra row came.
            const auto who = std::find_if(ids.begin(), ids.end(), [&](const auto& id) {
                return std::to_string(id.second) == row.at("USER_ID");
            });
            seen.push_back(who == ids.end() ? row.at("USER_ID") : who->first);
        }
        EXPECT_EQ(seen, scope.seen);
    }
    const std::vector<platform::CallRecord> calls = store().calls();
    ASSERT_FALSE(calls.empty());
    // The log is expected to hold the operation as SAS_GetRecords, although the client method is
    // called AS_GetRecords.
    EXPECT_EQ(calls.back().operation, QStringLiteral("SAS_GetRecords"));
    EXPECT_EQ(calls.back().userId, ids["anna"]);
}

TEST_F(PlatformProviders, MenusAreTranslatedWithEnglishAsFallback) {
    const TKVSessionInfo alice = session("alice");
    const struct {
        // The same results are expected for "DE" and "de", so case does not matter in the request
        // either. No entry has a Dutch text, so "NL" must give exactly the English rows.
        QString language;
        // The fallback works per entry, not per menu: under "DE" entry 2 has only an English text
        // and shows "Reports" among German captions, while entry 6 has no text and shows its
        // application name.
        std::vector<std::string> captions;             // entries 0, 1, 2, 3, 6
        // Help does not fall back by itself. Entry 3 has a German text without help, so under "DE"
        // the help is absent, although the English text has one.
        std::vector<std::optional<std::string>> helps; // the same entries
    } cases[] = {
        {QStringLiteral("EN"),
         {"Tools", "Order entry", "Reports", "Report", "App6"},
         {std::nullopt, "Enter orders", std::nullopt, "About the report", std::nullopt}},
        {QStringLiteral("DE"),
         {"Werkzeuge", "Auftragserfassung", "Reports", "Bericht", "App6"},
         {std::nullopt, "Aufträge", std::nullopt, std::nullopt, std::nullopt}},
        {QStringLiteral("de"),
         {"Werkzeuge", "Auftragserfassung", "Reports", "Bericht", "App6"},
         {std::nullopt, "Aufträge", std::nullopt, std::nullopt, std::nullopt}},
        {QStringLiteral("NL"),
         {"Tools", "Order entry", "Reports", "Report", "App6"},
         {std::nullopt, "Enter orders", std::nullopt, "About the report", std::nullopt}},
    };
    // The public entry 4 is in every menu, after alice's own.
    const int order[] = {0, 1, 2, 3, 4, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.language));
        const Packet packet = menu(ids["alice"], c.language, alice);
        EXPECT_EQ(packet.fields,
                  (std::vector<std::string>{
                      "AAPPID i4", "AMASTERAPPID i4", "AAPPNAME string WIDTH=100",
                      "ACOMMANDURL string WIDTH=255", "AICON bin.hex SUBTYPE=Binary",
                      "ACAPTION string WIDTH=255", "ACLASSID string WIDTH=38",
                      "ADISPINTF string WIDTH=255", "AHELPTEXT bin.hex SUBTYPE=Text"}));
        // Fatal, because the loop below indexes the rows by position.
        ASSERT_EQ(packet.rows.size(), std::size(order));
        // Position in captions and helps, which leave out the public entry, so it can lag behind
        // i. At i = 4 entry 4 is skipped without counting; at i = 5 own is still 4 and reads
        // "App6" for entry 6.
        size_t own = 0;
        for (size_t i = 0; i < std::size(order); ++i) {
            const Attributes& row = packet.rows[i];
            const TestEntry& entry = testMenu()[size_t(order[i])];
            SCOPED_TRACE(entry.url);
            EXPECT_EQ(row.at("AAPPID"), std::to_string(menuIds[size_t(order[i])]));
            // A top-level entry carries an explicit -1, unlike a domain without a master, whose
            // column is absent.
            EXPECT_EQ(row.at("AMASTERAPPID"),
                      std::to_string(entry.parent < 0 ? -1 : menuIds[size_t(entry.parent)]));
            // The address is expected exactly as stored, so a placeholder such as ($OBJ) reaches
            // the client unexpanded.
            EXPECT_EQ(row.at("ACOMMANDURL"), entry.url);
            // An absent icon and an empty one both count as no icon here.
            EXPECT_EQ(row.count("AICON") ? base64Value(row, "AICON") : QByteArray(),
                      order[i] == 1 ? iconBytes() : QByteArray());
            if (order[i] == 4) {
                EXPECT_EQ(row.at("ACAPTION"),
                          c.language.toUpper() == u"DE" ? "Webseite" : "Web site");
                continue;
            }
            EXPECT_EQ(row.at("ACAPTION"), c.captions[own]);
            // Absence is kept apart from an empty text: a help attribute that is present but empty
            // would not equal nullopt.
            EXPECT_EQ(row.count("AHELPTEXT")
                          ? std::optional<std::string>(base64Value(row, "AHELPTEXT").toStdString())
                          : std::nullopt,
                      c.helps[own]);
            ++own;
        }
    }
    // The same menu at the address of the agent's menu connection.
    EXPECT_EQ(readPacket(client(QStringLiteral("/SOAP/KVSOAPService.DLL/soap/"))
                             .AS_GetRecords(QStringLiteral("provUSERMENU"), kMenuCommand,
                                            menuParams(ids["alice"], QStringLiteral("DE")), alice))
                  .rows,
              menu(ids["alice"], QStringLiteral("DE"), alice).rows);
}

TEST_F(PlatformProviders, NobodyLoggedInGetsThePublicEntriesOnly) {
    const TKVSessionInfo bob = session("bob");
    // User id 0 asks for the menu of nobody. It is answered with or without a session, and bob's
    // session must not bring in entry 5, which is granted to him.
    for (const std::optional<TKVSessionInfo>& s :
         {std::optional<TKVSessionInfo>(), std::optional(bob)}) {
        const Packet packet = menu(0, QStringLiteral("EN"), s);
        ASSERT_EQ(packet.rows.size(), 1u);
        EXPECT_EQ(packet.rows[0].at("AAPPID"), std::to_string(menuIds[4]));
        EXPECT_EQ(packet.rows[0].at("ACAPTION"), "Web site");
    }
    // Bob's own menu: his entry and the public one.
    const Packet own = menu(ids["bob"], QStringLiteral("EN"), bob);
    // Rows follow the order in which entries were added, so the public entry 4 is row 0 and bob's
    // entry 5 is row 1.
    ASSERT_EQ(own.rows.size(), 2u);
    EXPECT_EQ(own.rows[1].at("ACOMMANDURL"), "($obj)/Crm.kvx");
}

TEST_F(PlatformProviders, NobodyReadsAnotherUsersMenu) {
    const TKVSessionInfo alice = session("alice");
    // A second login of the same user, ended at once. The first must stay valid, as two cases
    // below need a live session to get the access message instead of the session fault.
    const TKVSessionInfo gone = session("alice");
    ASSERT_TRUE(ask("Logoff", gone.SessionID));
    const QString denied = QStringLiteral("Access denied to the menu of user %1");
    // The first two cases have a live session but ask for someone else; -1 is refused like any
    // other foreign id, unlike 0. The last two ask for alice's own menu, so what is refused there
    // is the missing or ended session.
    const struct {
        int userId;
        std::optional<TKVSessionInfo> session;
        QString fault;
    } cases[] = {
        {ids["bob"], alice, denied.arg(ids["bob"])},
        {-1, alice, denied.arg(-1)},
        {ids["alice"], std::nullopt, kSessionFault},
        {ids["alice"], gone, kSessionFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userId);
        EXPECT_EQ(faultOf([&] { menu(c.userId, QStringLiteral("EN"), c.session); }), c.fault);
    }
}

TEST_F(PlatformProviders, OnlyTheMenuCommandTextIsRun) {
    // One live session serves all cases, so a refusal can come only from the command text or the
    // parameters.
    const TKVSessionInfo alice = session("alice");
    const ProviderParams params = menuParams(ids["alice"], QStringLiteral("EN"));
    const QString onlyMenu = QStringLiteral("The provider \"provUSERMENU\" runs only the command "
                                            "text \"%1\"")
                                 .arg(kMenuCommand);
    const QString badParams =
        QStringLiteral("The provider \"provUSERMENU\" takes the parameters "
                       "pUSERID (integer) and pLANGUAGE (text), nothing else");
    const auto noCommand = [](const char* provider) {
        return QStringLiteral("The provider \"%1\" takes no command text and no parameters")
            .arg(QString::fromLatin1(provider));
    };
    const struct {
        const char* provider;
        // Differences in letter case and white space are accepted, as the variant with tabs and
        // line breaks shows. Text added at the end, a missing argument and an empty command are
        // refused, even with correct parameters.
        QString command;
        // Parameters are matched by name, so the swapped pair is answered. Their set must fit
        // exactly: pUSERID given twice has the right number but lacks pLANGUAGE, and an extra pX
        // is refused although both required ones are there.
        ProviderParams params;
        QString fault; // empty: answered
    } cases[] = {
        {"provUSERMENU", QStringLiteral("select * from users"), params, onlyMenu},
        {"provUSERMENU", kMenuCommand + QStringLiteral("; delete from users"), params, onlyMenu},
        {"provUSERMENU", kMenuCommand + QStringLiteral(" union select * from users"), params,
         onlyMenu},
        {"provUSERMENU", QStringLiteral("select * from TRANSLATEDUSERMENU(:pUSERID)"), params,
         onlyMenu},
        {"provUSERMENU", QString(), params, onlyMenu},
        {"provUSERMENU",
         QStringLiteral(" SELECT  *\tFROM\ntranslatedusermenu(:pUSERID,  :pLANGUAGE) "), params,
         QString()},
        {"provUSERMENU", kMenuCommand, {params[0]}, badParams},
        {"provUSERMENU", kMenuCommand, {params[1], params[0]}, QString()},
        {"provUSERMENU",
         kMenuCommand,
         {{QStringLiteral("pUSERID"), QString::number(ids["alice"])}, params[1]},
         badParams},
        {"provUSERMENU",
         kMenuCommand,
         {params[0], params[1], {QStringLiteral("pX"), 1}},
         badParams},
        {"provUSERMENU", kMenuCommand, {params[0], params[0]}, badParams},
        {"provDOMAINS", kMenuCommand, {}, noCommand("provDOMAINS")},
        {"provDOMAINS", QString(), {params[0]}, noCommand("provDOMAINS")},
        {"provONLINEUSERS",
         QStringLiteral("select * from users"),
         {},
         noCommand("provONLINEUSERS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + utf8(c.command));
        // Declared outside the lambda because faultOf returns only the message; the packet is
        // needed afterwards when the call succeeds.
        QByteArray packet;
        EXPECT_EQ(faultOf([&] {
                      packet = client().AS_GetRecords(QString::fromLatin1(c.provider), c.command,
                                                      c.params, alice);
                  }),
                  c.fault);
        if (c.fault.isEmpty()) {
            // Six rows are alice's five granted entries plus the public one, so an accepted
            // variant must give her full menu, not merely avoid a fault.
            EXPECT_EQ(readPacket(packet).rows.size(), 6u);
        }
    }
}

} // namespace
} // namespace kv::test

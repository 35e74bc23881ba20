// A domain's user menu from the reference platform, the expansion of its command addresses and
// what picking an entry does.
#include "applets/DDomain.h"
#include "messaging/AgentOnPlatform.h"
#include "os/ScreenCursor.h"
#include "server/DirectoryStore.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using platform::MenuText;

// Seeds a served reference platform with a small user menu, then drives TdmDOMAIN through loading
// that menu, expanding command addresses and picking entries. The fixture adds users, menu entries
// and grants to the store first and serves the platform last. The menu tests must log in before
// they load, while the address and command tests need only an endpoint, and a package location or
// mail address where a marker uses one. What reaches the desktop is collected in shell, which the
// tests compare with the commands they ran.
const QString kPassword = QStringLiteral("menu-Secret-5");

// Mia is granted each entry added here and nils none, so one fixture provides both a filled and an
// empty menu.
class DomainOnPlatform : public AgentOnPlatform {
protected:
    void SetUp() override {
        addUser(QStringLiteral("mia"), kPassword,
                {QStringLiteral("--email"), QStringLiteral("mia@shop.test")});
        addUser(QStringLiteral("nils"), kPassword);
        platform::PlatformStore s = store();
        const int mia = s.findUser(QStringLiteral("mia"))->id;
        platform::DirectoryStore directory(s);
        // Two folders, the second inside the first, and commands whose addresses start with a
        // letter, a digit and the applet marker; entered in an order the menu must not keep.
        const auto add = [&](std::optional<int> parent, const char* url, const char* en,
                             const char* de) {
            platform::MenuEntryRecord entry;
            entry.parentId = parent;
            entry.commandUrl = QString::fromLatin1(url);
            entry.appName = QString::fromLatin1(en);
            const int id = directory.addMenuEntry(
                entry,
                {MenuText{QStringLiteral("EN"), QString::fromUtf8(en), QStringLiteral("hint")},
                 MenuText{QStringLiteral("DE"), QString::fromUtf8(de), std::nullopt}});
            directory.grantMenuEntry(mia, id);
            return id;
        };
        add(std::nullopt, "https://shop.test/", "Shop", "Laden");
        // The id is kept because the next three entries name it as their parent, so this folder
        // has to be added before them.
        const int tools = add(std::nullopt, "#", "Tools", "Werkzeuge");
        add(tools, "($OBJ)/Orders.kvx", "Orders", "Aufträge");
        add(tools, "1-2-3.pdf", "Price list", "Preisliste");
        add(tools, "#", "More", "Mehr");
        ASSERT_TRUE(serve());
        miaId = mia;
    }

    // The rows of the menu in its order: "<parent level> <url> <caption>" with the parent as
    // "top" or "in".
    static QStringList rows(dataset::ClientDataSet& menu) {
        QStringList result;
        for (menu.first(); !menu.eof(); menu.next()) {
            // A parent of -1 marks an entry at the top level. The address and caption go in
            // through one arg call, so a percent sign and digit inside an address cannot be taken
            // for the caption's place.
            result << QStringLiteral("%1 %2 %3")
                          .arg(QLatin1String(
                              menu.fieldByName(u"AMASTERAPPID").asInteger() == -1 ? "top" : "in"))
                          .arg(menu.fieldByName(u"ACOMMANDURL").asString(),
                               menu.fieldByName(u"ACAPTION").asString());
        }
        return result;
    }

    // Stays 0 unless SetUp gets past serve().
    int miaId = 0;
};

TEST_F(DomainOnPlatform, TheMenuArrivesOrderedDetachedAndCached) {
    logIn(QStringLiteral("mia"), kPassword);
    TdmDOMAIN domain(kernel());
    domain.loadUserMenu(miaId, QStringLiteral("DE"));
    dataset::ClientDataSet& menu = domain.dsUSERMENUDETAILS;
    // The rows sort by parent, then address. The parent -1 puts the top level first, and there "#"
    // sorts before "h", so Tools precedes Shop although it was added later. Inside the folder the
    // order is "#", "(", "1", the character order of the first letters.
    EXPECT_EQ(rows(menu), QStringList({QStringLiteral("top # Werkzeuge"),
                                       QStringLiteral("top https://shop.test/ Laden"),
                                       QStringLiteral("in # Mehr"),
                                       QStringLiteral("in ($OBJ)/Orders.kvx Aufträge"),
                                       QStringLiteral("in 1-2-3.pdf Preisliste")}));
    EXPECT_TRUE(menu.providerName().isEmpty()) << "still bound to its provider";

    // Another domain loads after it: the file holds the menu loaded last.
    TdmDOMAIN other(kernel());
    other.loadUserMenu(miaId, QStringLiteral("EN"));
    dataset::ClientDataSet cached;
    cached.loadFromFile(kernel().getObjectPath(QStringLiteral("usermenu.cds")));
    // The dataset read from the file gets its own index, so that the comparison does not depend on
    // the order in which the rows were saved.
    cached.setIndexFieldNames(QStringLiteral("AMASTERAPPID;ACOMMANDURL;ACAPTION"));
    EXPECT_EQ(rows(cached), rows(other.dsUSERMENUDETAILS));
    // Two empty lists would also compare equal; the English caption shows that the second load
    // really replaced the German menu.
    EXPECT_TRUE(rows(cached).contains(QStringLiteral("top # Tools")));
}

TEST_F(DomainOnPlatform, AnEmptyMenuIsOpenAndStillCached) {
    logIn(QStringLiteral("nils"), kPassword);
    const QString cache = kernel().getObjectPath(QStringLiteral("usermenu.cds"));
    // With the file gone beforehand, what is read below can only have been written by this load.
    QFile::remove(cache);
    TdmDOMAIN domain(kernel());
    domain.loadUserMenu(kernel().getSessionInfo().UserID, QStringLiteral("EN"));
    EXPECT_TRUE(domain.dsUSERMENUDETAILS.isActive());
    EXPECT_EQ(domain.dsUSERMENUDETAILS.recordCount(), 0);
    dataset::ClientDataSet cached;
    cached.loadFromFile(cache);
    EXPECT_EQ(cached.recordCount(), 0);
    // The field definitions are cached even without rows, so a reader of the file still finds the
    // menu's structure.
    EXPECT_EQ(cached.fieldCount(), 9);
}

TEST_F(DomainOnPlatform, AFailedRequestThrowsAndLeavesTheCacheAsItWas) {
    logIn(QStringLiteral("mia"), kPassword);
    TdmDOMAIN domain(kernel());
    domain.loadUserMenu(miaId, QStringLiteral("EN"));
    const QString cache = kernel().getObjectPath(QStringLiteral("usermenu.cds"));
    // getObjectPath gives a full path but readFile takes one relative to the test environment's
    // root, hence the conversion.
    const QByteArray before = agentEnv.readFile(QDir(agentEnv.path({})).relativeFilePath(cache));
    // Without this check, a cache that was never written would compare equal to itself at the end
    // and prove nothing.
    ASSERT_FALSE(before.isEmpty());
    // Another user's menu is not mia's to read.
    EXPECT_THROW(domain.loadUserMenu(miaId + 1000, QStringLiteral("EN")), std::exception);
    EXPECT_EQ(agentEnv.readFile(QDir(agentEnv.path({})).relativeFilePath(cache)), before);
}

TEST_F(DomainOnPlatform, CommandAddressesExpandInOnePassEach) {
    TdmDOMAIN domain(kernel("[map]\nold.test=new.test\n"));
    domain.setEndpoint(QStringLiteral("https://shop.test"));
    domain.setPackageLocation(QStringLiteral("pkg"));
    kernel().getSessionInfo().Email = QStringLiteral("mia@shop.test");
    // With httpOnly the https of the endpoint turns into http, as in the first case. Doubled
    // slashes shrink in a single pass that spares the pair after the scheme: "a///b" becomes
    // "a//b", because the slash just inserted is not paired with the third one. The ($SCRIPTS)
    // case ends with one slash between host and "run".
    const struct {
        const char* url;
        bool httpOnly;
        const char* expanded;
    } cases[] = {
        {"($OBJ)/Orders.kvx", true, "http://shop.test/pkg/Orders.kvx"},
        {"($obj)/Crm.kvx", false, "https://shop.test/pkg/Crm.kvx"},
        {"($DOMAIN)/index.html", false, "https://shop.test/index.html"},
        {"($DOMAIN)/($SCRIPTS)/run", false, "https://shop.test/run"},
        {"mailto:($EMAIL)", false, "mailto:mia@shop.test"},
        {"http://host//pkg//a.kvx", false, "http://host/pkg/a.kvx"},
        {"a///b", false, "a//b"},
        {"http://old.test/x", false, "http://new.test/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(domain.expandCommandUrl(QString::fromLatin1(c.url), c.httpOnly),
                  QString::fromLatin1(c.expanded));
    }
}

TEST_F(DomainOnPlatform, PickingAnEntryOpensItOrRefusesANameThatIsNoFile) {
    TdmDOMAIN domain(kernel());
    domain.setEndpoint(QStringLiteral("https://shop.test"));
    domain.setPackageLocation(QStringLiteral("pkg"));
    QList<CursorShape> shapes;
    // The lambda holds a reference to the local list, so the display has to be reset before this
    // test returns.
    ScreenCursor::setDisplay([&](CursorShape shape) { shapes << shape; });

    domain.executeCommand(QStringLiteral("($DOMAIN)/terms.pdf"), 4);
    // The address of a folder still switches the cursor to the hourglass and back, but opens
    // nothing: shell keeps the single line of the command before it.
    domain.executeCommand(QStringLiteral("#"), 5);
    EXPECT_EQ(shell, QStringList(QStringLiteral("open https://shop.test/terms.pdf ") +
                                 kernel().getSettings().DownloadFolder()));
    EXPECT_EQ(shapes, QList<CursorShape>({CursorShape::HourGlass, CursorShape::Default,
                                          CursorShape::HourGlass, CursorShape::Default}));
    shapes.clear();

    // The applet's name as the menu gives it, whatever the marker's letter case, fetched over
    // http from the domain's package folder.
    TdmDOMAIN served(kernel());
    // The platform serves http, yet the endpoint is given as https. The address in the expected
    // error starts with http again, which shows that applets are requested with the scheme
    // lowered.
    served.setEndpoint(
        QString(platform.url()).replace(QStringLiteral("http:"), QStringLiteral("https:")));
    served.setPackageLocation(QStringLiteral("pkg"));
    try {
        served.executeCommand(QStringLiteral("($obj)/Crm.kvx"), 6);
        FAIL() << "an applet that does not exist started";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_TRUE(e.message().contains(platform.url() + QStringLiteral("/pkg/Crm.kvx")))
            << e.message().toStdString();
    }
    // The name is set even though the download failed, and holds only the file name, without
    // marker or folder.
    EXPECT_EQ(kernel().getDownloadName(), QStringLiteral("Crm.kvx"));
    // What follows the marker and its slash must be one plain file name. Parent steps, an empty
    // name, subfolders, a backslash and the bare "." and ".." are each refused with
    // EAppletNameError.
    for (const char* url : {"($OBJ)/../evil.kvx", "($OBJ)/", "($OBJ)/a/b.kvx", "($OBJ)/..",
                            "($OBJ)/a\\b.kvx", "($OBJ)/."}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(domain.executeCommand(QString::fromLatin1(url), 7), EAppletNameError);
    }
    ScreenCursor::setDisplay({});
    EXPECT_EQ(ScreenCursor::current(), CursorShape::Default);
    // Commands that throw must restore the cursor as well, so the hourglass and default counts
    // stay equal after the failed download and the six refusals.
    EXPECT_EQ(shapes.count(CursorShape::HourGlass), shapes.count(CursorShape::Default));
    EXPECT_EQ(shell.size(), 1) << "a refused entry reached the desktop";
}

TEST_F(DomainOnPlatform, AnEntryOpensWebPagesMailAndDocumentsInTheDownloadFolderOnly) {
    TdmDOMAIN domain(kernel());
    domain.setEndpoint(QStringLiteral("https://shop.test"));
    kernel().getSessionInfo().Email = QStringLiteral("mia@shop.test");
    const QString downloads = kernel().getSettings().DownloadFolder();
    // A bare name is looked up in the download folder, so the document is put there first. The
    // expected path joins folder and name directly, which relies on DownloadFolder() ending in a
    // separator.
    agentEnv.writeFile(QStringLiteral("downloads/1-2-3.pdf"), "%PDF");
    const struct {
        const char* url;
        QString opened; // empty: refused
    } cases[] = {
        {"($DOMAIN)/terms.pdf", QStringLiteral("https://shop.test/terms.pdf")},
        {"mailto:($EMAIL)", QStringLiteral("mailto:mia@shop.test")},
        {"1-2-3.pdf", downloads + QStringLiteral("1-2-3.pdf")},
        {"file:///etc/shadow", {}},
        {"/etc/passwd", {}},
        {"smb://host/share", {}},
        {"javascript:alert(document.cookie)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Emptied for each case, so that the whole list can be compared and a refusal must leave
        // it empty.
        shell.clear();
        if (c.opened.isEmpty()) {
            EXPECT_THROW(domain.executeCommand(QString::fromLatin1(c.url), 4), EShellOpenError);
            EXPECT_TRUE(shell.isEmpty());
        } else {
            domain.executeCommand(QString::fromLatin1(c.url), 4);
            EXPECT_EQ(shell, QStringList(QStringLiteral("open ") + c.opened + u' ' + downloads));
        }
        EXPECT_EQ(ScreenCursor::current(), CursorShape::Default);
    }
}

} // namespace
} // namespace kv::test

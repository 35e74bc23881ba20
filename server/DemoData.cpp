/*
 * Fills a store and a data folder with demo content. writeDemoFiles works on the folder alone: it
 * obtains the publisher, signs the applet under each package name, then writes the home page and
 * the version file. seedDemoData works on the store alone: articles with their pictures come
 * first, then users, then domains and menus. The two meet in the shared location and package
 * names, which have to agree with the URLs in the menu entries. Positions carry meaning here,
 * since menu grants go by the order of the users and of the entries.
 */
#include "DemoData.h"

#include "common/BuildConfig.h"
#include "os/AtomicFile.h"
#include "os/PackageSignature.h"
#include "server/CatalogueImages.h"
#include "server/CatalogueServiceHandler.h"
#include "server/DemoPublisher.h"
#include "server/DirectoryStore.h"
#include "server/PackageFiles.h"
#include "server/PasswordHash.h"
#include "server/PlatformStore.h"

#include <QDir>
#include <QFileInfo>

namespace kv::platform {

namespace {

struct DemoUser {
    UserRecord record;
    QStringList customers;
};

// The order is part of the contract: seedDemoMenu grants by position, so moving a user changes who
// sees the customer entries. Each user's own custNo is also among the customers listed for that
// user.
std::vector<DemoUser> demoUsers() {
    const auto user = [](const char* name, const char* first, const char* last, const char* custNo,
                         const char* language) {
        UserRecord r;
        r.userName = QString::fromLatin1(name);
        r.firstName = QString::fromLatin1(first);
        r.lastName = QString::fromLatin1(last);
        r.email = r.userName + QStringLiteral("@demo.example.com");
        r.companyId = QStringLiteral("1");
        r.companyName = QStringLiteral("Demo Wholesale");
        r.custNo = QString::fromLatin1(custNo);
        r.language = QString::fromLatin1(language);
        return r;
    };
    return {
        {user("demo", "Dana", "Demo", "100001", "EN"),
         {QStringLiteral("100001"), QStringLiteral("100002")}},
        {user("buyer", "Bram", "Buyer", "100003", "NL"), {QStringLiteral("100003")}},
        {user("sales", "Sam", "Sales", "100001", "DE"),
         {QStringLiteral("100001"), QStringLiteral("100002"), QStringLiteral("100003")}},
    };
}

// Prices are whole cents, so 395 stands for 3.95. Only the description is read as UTF-8, because
// it may hold characters such as Ø; the codes and units are plain ASCII.
std::vector<Article> demoArticles() {
    const auto article = [](const char* no, const char* ean, const char* description,
                            const char* unit, int cents) {
        return Article{QString::fromLatin1(no), QString::fromLatin1(ean),
                       QString::fromUtf8(description), QString::fromLatin1(unit), cents};
    };
    return {
        article("TUL-RED-10", "8712345000012", "Tulip red, 10 stems", "BOS", 395),
        article("TUL-YEL-10", "8712345000029", "Tulip yellow, 10 stems", "BOS", 395),
        article("ROS-WHI-20", "8712345000036", "Rose white, 20 stems", "BOS", 1250),
        article("LIL-ORA-05", "8712345000043", "Lily orange, 5 stems", "BOS", 875),
        article("GER-MIX-12", "8712345000050", "Gerbera mixed, 12 stems", "BOS", 640),
        article("POT-ORC-01", "8712345000067", "Orchid in pot, Ø 12 cm", "STK", 1495),
    };
}

const QString kWholesaleLocation = QStringLiteral("kvx");
// Lies below the wholesale location, so on disk the services packages are in a subfolder of the
// wholesale ones.
const QString kServicesLocation = QStringLiteral("kvx/services");
// The packages the demo menu's applets name; every domain shows the same menu.
const char* const kDemoPackages[] = {"Orders.kvx", "OrderHistory.kvx", "Crm.kvx"};
// Where the version file sends a user for a newer agent: the wholesaler's public site.
const QString kAgentDownloadPage = QStringLiteral("https://www.example.com/wholesale/kvebizcc/");

// Written again at every run of writeDemoFiles, so lasting changes to the page belong here and not
// in the web folder.
const QByteArray kAgentHomePageText = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>E-Business Agent</title></head>
<body style="font-family: Verdana, sans-serif; margin: 2em">
<h1>E-Business Agent</h1>
<p>Welcome to the demo platform of Demo Wholesale. Log in with one of the demo users the set-up
printed, then pick an application from the Start menu: its package is downloaded, its signature
checked, and it starts with your session.</p>
<p>The users who are online are in <b>User Index</b>; select one and choose
<b>Send message...</b> to chat.</p>
</body></html>
)html";

// The main domain has to be added first, because the id addDomain returns becomes the second one's
// masterDomainId. The second starts as a copy, so endpoint, scripts, interface and server stay the
// same for both.
void seedDemoDomains(DirectoryStore& directory, const QString& endpoint) {
    DomainRecord wholesale;
    wholesale.name = QStringLiteral("Wholesale");
    wholesale.endpoint = endpoint;
    wholesale.scripts = QStringLiteral("/SOAP/");
    wholesale.interfaceName = QStringLiteral("IKVSOAPService");
    wholesale.server = QStringLiteral("kvsoapservice.dll");
    wholesale.packageLocation = kWholesaleLocation;
    wholesale.remarks = QStringLiteral("Orders, stock and catalogues of Demo Wholesale");
    const int wholesaleId = directory.addDomain(wholesale);
    DomainRecord services = wholesale;
    services.masterDomainId = wholesaleId;
    services.name = QStringLiteral("Services");
    services.packageLocation = kServicesLocation;
    services.remarks = QStringLiteral("Customer service and returns");
    directory.addDomain(services);
}

// A 1 x 1 icon of one colour (0xAARRGGBB) in the Windows icon format: the icon directory with
// its one entry, the bitmap header (twice the height: colour and mask), the pixel, the mask.
QByteArray demoIcon(quint32 argb) {
    QByteArray icon;
    // Appends the lowest bytes of value, least significant first, as the icon format wants:
    // put(48, 4) gives 30 00 00 00 in hex.
    const auto put = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            icon.append(char((value >> (8 * i)) & 0xFF));
        }
    };
    for (const quint32 v : {0u, 1u, 1u}) { // reserved, type icon, one image
        put(v, 2);
    }
    for (const quint32 v : {1u, 1u, 0u, 0u}) { // width, height, no palette, reserved
        put(v, 1);
    }
    put(1, 2);                              // planes
    put(32, 2);                             // bits per pixel
    // Covers all that follows the directory: 40 bytes of bitmap header, 4 of pixel and 4 of mask,
    // 48 in all.
    put(40 + 4 + 4, 4);                     // the image's size
    // The 6-byte directory header and its one 16-byte entry come before the image, so it starts at
    // byte 22 and the whole icon takes 70 bytes.
    put(6 + 16, 4);                         // where it starts
    for (const quint32 v : {40u, 1u, 2u}) { // header size, width, height of colour and mask
        put(v, 4);
    }
    put(1, 2);                                         // planes
    put(32, 2);                                        // bits per pixel
    for (const quint32 v : {0u, 8u, 0u, 0u, 0u, 0u}) { // uncompressed, size, resolution, colours
        put(v, 4);
    }
    // Writing the lowest byte first yields that order by itself: 0xFF2E7D32 becomes 32 7D 2E FF.
    put(argb, 4); // stored as blue, green, red, alpha
    put(0, 4);    // the mask's one row, padded
    return icon;
}

// Seeds the entries in table order, then grants them user by user. userIds has to be in the order
// of demoUsers, because the grants are chosen by index.
void seedDemoMenu(DirectoryStore& directory, const std::vector<int>& userIds) {
    struct Entry {
        int parent; // index into the entries seeded before, -1 at the top
        const char* appName;
        const char* url;
        std::optional<quint32> icon;
        bool isPublic;
        std::vector<MenuText> texts;
    };
    // Without a help text the field stays nullopt instead of becoming an empty string. Captions
    // and help are UTF-8 for the umlauts in the German texts.
    const auto text = [](const char* language, const char* caption, const char* help = nullptr) {
        return MenuText{QString::fromLatin1(language), QString::fromUtf8(caption),
                        help ? std::optional<QString>(QString::fromUtf8(help)) : std::nullopt};
    };
    // A parent has to stand before its children, since its id must be known when they are added.
    // Inserting or moving an entry shifts the parent indexes below it and also the indexes 4 and 5
    // that the grants use.
    const std::vector<Entry> entries = {
        {-1,
         "Orders",
         "#",
         std::nullopt,
         false,
         {text("EN", "Orders"), text("DE", "Bestellungen"), text("NL", "Bestellingen")}},
        {0,
         "OrderEntry",
         "($OBJ)/Orders.kvx",
         0xFF2E7D32u,
         false,
         {text("EN", "Order entry", "Enter orders and send them to the wholesaler"),
          text("DE", "Auftragserfassung", "Aufträge erfassen und an den Großhandel senden"),
          text("NL", "Orderinvoer", "Orders invoeren en naar de groothandel sturen")}},
        {0, "Reports", "#", std::nullopt, false, {text("EN", "Reports"), text("DE", "Berichte")}},
        {2,
         "OrderHistory",
         "($OBJ)/OrderHistory.kvx",
         0xFF1565C0u,
         false,
         {text("EN", "Order history", "Orders and confirmations of the last year")}},
        {-1,
         "Customers",
         "#",
         std::nullopt,
         false,
         {text("EN", "Customers"), text("DE", "Kunden"), text("NL", "Klanten")}},
        {4,
         "Crm",
         "($obj)/Crm.kvx",
         0xFFC62828u,
         false,
         {text("EN", "Customer relations", "Contacts, visits and notes per customer"),
          text("DE", "Kundenbeziehungen", "Kontakte, Besuche und Notizen je Kunde")}},
        {-1,
         "WebSite",
         "https://www.example.com/wholesale/",
         std::nullopt,
         true,
         {text("EN", "Wholesale web site", "The wholesaler's public web site"),
          text("DE", "Website des Großhandels", "Die öffentliche Website des Großhandels")}},
        {-1,
         "PriceList",
         "($DOMAIN)/docs/pricelist.pdf",
         std::nullopt,
         false,
         {text("EN", "Price list (PDF)"), text("DE", "Preisliste (PDF)")}},
    };
    // Runs parallel to entries: ids[i] is the store's id of entries[i].
    std::vector<int> ids;
    for (const Entry& e : entries) {
        MenuEntryRecord record;
        if (e.parent >= 0) {
            // Turns the table index into a store id: OrderHistory has parent 2, so it gets ids[2],
            // the id of Reports. A parent that comes later in the table makes at() throw
            // std::out_of_range.
            record.parentId = ids.at(size_t(e.parent));
        }
        record.appName = QString::fromLatin1(e.appName);
        record.commandUrl = QString::fromLatin1(e.url);
        if (e.icon) {
            record.icon = demoIcon(*e.icon);
        }
        record.isPublic = e.isPublic;
        ids.push_back(directory.addMenuEntry(record, e.texts));
    }
    // The first user gets everything, the second orders and documents, the third everything.
    for (size_t u = 0; u < userIds.size(); ++u) {
        for (size_t i = 0; i < ids.size(); ++i) {
            // Indexes 4 and 5 are Customers and the Crm entry below it. The user at index 1 is
            // granted the other six of the eight entries; parent and child are left out together,
            // so no child is granted without its parent.
            const bool customersPart = i == 4 || i == 5;
            if (u != 1 || !customersPart) {
                directory.grantMenuEntry(userIds[u], ids[i]);
            }
        }
    }
}

} // namespace

// Article i depends on i alone, so the same range gives the same articles again and adjoining
// ranges do not overlap: first 0 and count 2 give G0000000001 and G0000000002. Neither argument
// may be negative; a count of 0 gives an empty list.
std::vector<Article> generatedArticles(int first, int count) {
    std::vector<Article> articles;
    articles.reserve(static_cast<size_t>(count));
    for (int i = first; i < first + count; ++i) {
        // Numbers are padded with zeros to a fixed width, which makes the second field 2 + 11 = 13
        // digits. The price runs from 100 to 9999 cents: i = 267 gives 100 + 9879 = 9979, and i =
        // 268 wraps to 100 + 16 = 116.
        articles.push_back(
            {QStringLiteral("G%1").arg(i + 1, 10, 10, QLatin1Char('0')),
             QStringLiteral("87%1").arg(i + 1, 11, 10, QLatin1Char('0')),
             QStringLiteral("Generated article %1, assortment %2").arg(i + 1).arg(i % 97),
             QStringLiteral("STK"), 100 + (i * 37) % 9900});
    }
    return articles;
}

// The publisher comes first because signing needs its key and certificate. The repository and web
// folders are made even without an applet, since the version file and the home page are written
// either way.
DemoFiles writeDemoFiles(const QString& dataFolder, const QString& appletFile) {
    const DemoPublisher publisher = ensureDemoPublisher(dataFolder + QStringLiteral("/publisher"));
    // The path is made absolute so that it still holds for a process with another working
    // directory.
    DemoFiles files{QFileInfo(publisher.rootsFile).absoluteFilePath(), publisher.name, {}, {}};
    const QString packages = dataFolder + QStringLiteral("/packages/");
    if (!appletFile.isEmpty()) {
        // The same applet is signed under three names in two locations, which makes six packages.
        for (const QString& location : {kWholesaleLocation, kServicesLocation}) {
            // mkpath also succeeds for a folder that is already there, so a repeated run passes.
            if (!QDir().mkpath(packages + location)) {
                throw EDemoFilesError(
                    QStringLiteral("Cannot make the folder \"%1\"").arg(packages + location));
            }
            for (const char* name : kDemoPackages) {
                files.packages << packages + location + u'/' + QString::fromLatin1(name);
                signPackage(appletFile, files.packages.back(), publisher.keyFile,
                            publisher.certFile);
            }
        }
    }
    // The result is dereferenced at once, so kDefaultObjectsUri has to be a location for which
    // cleanLocation yields a value.
    const QString repository =
        packages + *PackageFiles::cleanLocation(PackageFiles::kDefaultObjectsUri);
    if (!QDir().mkpath(repository)) {
        throw EDemoFilesError(QStringLiteral("Cannot make the folder \"%1\"").arg(repository));
    }
    // The agent's home page, which it opens at start-up and on F1.
    const QString web = dataFolder + QStringLiteral("/web");
    if (!QDir().mkpath(web)) {
        throw EDemoFilesError(QStringLiteral("Cannot make the folder \"%1\"").arg(web));
    }
    writeFileAtomically(web + u'/' + kAgentHomePage, kAgentHomePageText, 0644);
    // The agent's own revision: it finds nothing newer and asks nobody.
    files.versionFile = repository + QStringLiteral("/kvebizcc.ver");
    // Two lines, each ended by CR LF: the revision number, then the download page.
    writeFileAtomically(files.versionFile,
                        QByteArray::number(KVEBIZ_AGENT_VERSION) + "\r\n" +
                            kAgentDownloadPage.toUtf8() + "\r\n",
                        0644);
    return files;
}

// Users have to be seeded before the menu, because its grants need their ids. The returned
// passwords are in plain text, which is how the caller can show them.
std::vector<std::pair<QString, QString>> seedDemoData(PlatformStore& store,
                                                      const QString& endpoint) {
    const std::vector<Article> articles = demoArticles();
    store.addArticles(articles);
    // Each article gets a picture, and a construction drawing of its own.
    CatalogueImages images(store);
    for (const Article& a : articles) {
        // The picture is made from the article number and the drawing from the description, and
        // they are stored under different image numbers, so neither takes the other's place.
        images.store(a.articleNo, 1, demoPicture(a.articleNo, 320, 240));
        images.store(a.articleNo, CatalogueServiceHandler::kDrawingImageNr,
                     demoPicture(a.description, 200, 200));
    }
    std::vector<std::pair<QString, QString>> seeded;
    std::vector<int> userIds;
    for (const DemoUser& demo : demoUsers()) {
        // Drawn for known users too, so each run replaces the passwords that an earlier one handed
        // out.
        const QString password = randomPassword();
        // Both branches add exactly one id, which keeps userIds in step with demoUsers for the
        // menu grants.
        if (const std::optional<UserRecord> known = store.findUser(demo.record.userName)) {
            store.setPassword(known->id, password);
            store.addCustomers(known->id, demo.customers);
            userIds.push_back(known->id);
        } else {
            userIds.push_back(store.addUser(demo.record, password, demo.customers));
        }
        seeded.emplace_back(demo.record.userName, password);
    }
    // Domains and menus are seeded once; a store that has some keeps its own.
    DirectoryStore directory(store);
    if (directory.domains().empty()) {
        seedDemoDomains(directory, endpoint);
    }
    // Checked apart from the domains, so a store that has domains but no menu still gets the menu.
    // With a menu already there no grants are made either, not even for users added in this run.
    if (directory.menuEntryCount() == 0) {
        seedDemoMenu(directory, userIds);
    }
    return seeded;
}

} // namespace kv::platform

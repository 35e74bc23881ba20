/*
 * Turns browser bookmark stores into one tree of folders and links. findFavoriteSources looks for
 * store files on disk, and readFavorites hands each one to the JSON reader or the SQLite reader,
 * then gives the result the source's title. Both readers build folders from the leaves up and pass
 * them through adopt, so a folder left without links vanishes together with parents that held
 * nothing else. A Firefox store is copied to a scratch folder, loaded into rows grouped by parent
 * id, and only then walked as a tree. A store that cannot be read yields an empty folder, which is
 * dropped like any other.
 */
#include "BrowserFavorites.h"

#include "os/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>
#include <sqlite3.h>

namespace kv {

namespace {

// Deeper folders than this are left out: no menu goes that deep, and no stack overflows.
constexpr int kMaxDepth = 32;
// Larger stores are not read (a bookmarks file this size is not one).
constexpr qint64 kMaxChromiumFile = 64LL * 1024 * 1024;
// Applied to places.sqlite and to its write-ahead log separately, before either is copied.
constexpr qint64 kMaxPlacesFile = 512LL * 1024 * 1024;
// Rows beyond this count are ignored, and the tree is built from those already read.
constexpr int kMaxRows = 200000;
// What one store may cost inside SQLite: a real one of many thousand bookmarks takes a small
// part of it, a hostile schema or a damaged file is cut off. The checks come every
// kStepsPerCheck virtual machine steps.
constexpr int kStepsPerCheck = 1000;
constexpr int kMaxChecks = 100000; // 100 million steps
// Counted from the moment the connection is set up and shared by the table checks and the main
// query.
constexpr std::chrono::milliseconds kMaxSqliteTime{500};
// No value Firefox stores comes near this; a larger one is made by a hostile schema.
constexpr int kMaxSqliteValue = 4 * 1024 * 1024;

// What the kernel's shellOpen takes from a favorite: nothing else is offered.
bool isOpenableLink(const QString& url) {
    // Strict mode refuses a malformed address that QUrl's default tolerant mode would repair.
    return isWebAddress(url) && QUrl(url, QUrl::StrictMode).isValid();
}

// The empty url is what makes an entry a folder, see Favorite::isFolder.
Favorite folder(const QString& title) {
    return Favorite{title, QString(), {}};
}

Favorite favoritesRoot() {
    return folder(QStringLiteral("Favorites"));
}

// Adds entry to parent unless it is a folder without links.
void adopt(Favorite& parent, Favorite&& entry) {
    // Looking at direct children is enough because subfolders were adopted before their parent.
    // With A holding only B and B holding nothing, B is dropped first, which leaves A empty and
    // dropped in its turn.
    if (!entry.isFolder() || !entry.children.empty()) {
        parent.children.push_back(std::move(entry));
    }
}

Favorite link(const QString& title, const QString& url) {
    // A blank title falls back to the address, so the entry has something to show.
    return Favorite{title.trimmed().isEmpty() ? url : title, url, {}};
}

// --- Chromium ---------------------------------------------------------------------------

Favorite chromiumNode(const QJsonObject& node, int depth);

// Recurses with chromiumNode, depth growing by one per folder level from 0 at a root. At depth 33
// it returns at once, so a folder that deep stays empty and is dropped by its parent, while a link
// beside it is kept.
void chromiumChildren(Favorite& into, const QJsonValue& children, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    for (const QJsonValue& child : children.toArray()) {
        if (child.isObject()) {
            adopt(into, chromiumNode(child.toObject(), depth + 1));
        }
    }
}

// Answers with an empty folder for whatever is not wanted (a link that may not be opened, an
// unknown type), relying on the caller to pass it to adopt, which drops it.
Favorite chromiumNode(const QJsonObject& node, int depth) {
    const QString type = node.value(QLatin1String("type")).toString();
    const QString name = node.value(QLatin1String("name")).toString();
    if (type == QLatin1String("url")) {
        const QString url = node.value(QLatin1String("url")).toString();
        return isOpenableLink(url) ? link(name, url) : folder(name);
    }
    Favorite result = folder(name);
    if (type == QLatin1String("folder")) {
        chromiumChildren(result, node.value(QLatin1String("children")), depth);
    }
    return result;
}

// --- Firefox ------------------------------------------------------------------------------

struct PlacesRow {
    qint64 id = 0;
    int type = 0; // 1 bookmark, 2 folder, 3 separator
    QString title;
    QString guid;
    QString url;
};

using PlacesChildren = std::map<qint64, std::vector<PlacesRow>>;

// The text is fetched before its length: sqlite3_column_text may convert the value to UTF-8, and
// sqlite3_column_bytes then counts the converted bytes. NULL becomes an empty string.
QString columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? QString()
                           : QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The work left to one store's connection; SQLite interrupts its statement once it is spent.
struct WorkBudget {
    std::chrono::steady_clock::time_point deadline;
    int checksLeft;
};

// SQLite's progress handler: a non-zero answer interrupts the running statement, whose step then
// fails. The budget is never refilled, so once it is spent, later statements on the connection are
// cut off as well. With checksLeft at 1 the next check still passes (0) and the one after it stops
// (-1).
int budgetSpent(void* context) {
    auto* budget = static_cast<WorkBudget*>(context);
    const bool spent =
        --budget->checksLeft < 0 || std::chrono::steady_clock::now() > budget->deadline;
    return spent ? 1 : 0;
}

// Gives an empty Statement on failure, such as a missing table or column, so callers must test it
// before use.
Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

// Whether name is a table with rows of its own in the file. A view could run any query,
// endless ones too, and a virtual table code of its module's: neither is what Firefox writes.
bool isPlainTable(sqlite3* db, const char* name) {
    const Statement statement =
        prepare(db, "SELECT type = 'table' AND rootpage > 0 "
                    "FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE");
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so name has to outlive the
    // statement.
    if (!statement || sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC) != SQLITE_OK) {
        return false;
    }
    bool plain = false;
    int rows = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        plain = sqlite3_column_int(statement.get(), 0) == 1;
        ++rows;
    }
    // Ending on anything but SQLITE_DONE means an error or a spent budget and counts as no.
    // Exactly one row is required, so a missing name or a schema listing it twice is refused too.
    return step == SQLITE_DONE && rows == 1 && plain;
}

// The bookmark rows of the database at path by parent, in position order; false when it
// cannot be read.
bool readPlacesRows(const QString& path, PlacesChildren& children, qint64& rootId) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is checked, because a failed open can still hand back a handle that
    // must be closed.
    const std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (opened != SQLITE_OK) {
        return false;
    }
    // The file is outside input: no code from its schema runs, and nothing in it keeps the
    // caller for long.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A longer string or blob makes the step fail, which rejects the whole store.
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, kMaxSqliteValue);
    // The handler keeps a pointer to this local, so it must live as long as statements run. Being
    // declared before the statement, it is destroyed after it.
    WorkBudget budget{std::chrono::steady_clock::now() + kMaxSqliteTime, kMaxChecks};
    sqlite3_progress_handler(db.get(), kStepsPerCheck, budgetSpent, &budget);
    if (!isPlainTable(db.get(), "moz_bookmarks") || !isPlainTable(db.get(), "moz_places")) {
        return false;
    }
    // The left join keeps folders, which have no matching place and get a NULL url. The sort lets
    // each parent's rows be appended in their final order.
    const Statement statement =
        prepare(db.get(), "SELECT b.id, b.type, b.parent, b.title, b.guid, p.url, p.title "
                          "FROM main.moz_bookmarks b LEFT JOIN main.moz_places p ON b.fk = p.id "
                          "ORDER BY b.parent, b.position, b.id");
    if (!statement) {
        return false;
    }
    rootId = -1;
    int rows = 0;
    int step = SQLITE_ROW;
    // At the row limit the loop ends without another step, so step is still SQLITE_ROW and the
    // call succeeds with what was read. An interrupt or a damaged page leaves an error code
    // instead and returns false, with children perhaps partly filled.
    while (rows++ < kMaxRows && (step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        PlacesRow row;
        row.id = sqlite3_column_int64(statement.get(), 0);
        row.type = sqlite3_column_int(statement.get(), 1);
        const qint64 parent = sqlite3_column_int64(statement.get(), 2);
        row.title = columnText(statement.get(), 3);
        row.guid = columnText(statement.get(), 4);
        row.url = columnText(statement.get(), 5);
        // A bookmark without a title of its own takes the page's; if that is empty too, link shows
        // the address.
        if (row.title.isEmpty()) {
            row.title = columnText(statement.get(), 6);
        }
        if (row.guid == QLatin1String("root________")) {
            rootId = row.id;
        }
        children[parent].push_back(std::move(row));
    }
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

// Walks the rows below parent. seen is shared by the entire walk and marks an id before
// descending, so each row is placed at most once and a cycle ends: if 5 holds 6 and 6 holds 5, the
// second meeting with 5 is skipped.
void placesChildren(Favorite& into, qint64 parent, const PlacesChildren& children,
                    QSet<qint64>& seen, int depth) {
    const auto it = children.find(parent);
    if (it == children.end() || depth > kMaxDepth) {
        return;
    }
    for (const PlacesRow& row : it->second) {
        if (seen.contains(row.id)) {
            continue; // a damaged store whose folders contain each other
        }
        seen.insert(row.id);
        if (row.type == 1 && isOpenableLink(row.url)) {
            into.children.push_back(link(row.title, row.url));
        } else if (row.type == 2) {
            Favorite sub = folder(row.title);
            placesChildren(sub, row.id, children, seen, depth + 1);
            adopt(into, std::move(sub));
        }
    }
}

// Copies places.sqlite and its write-ahead log (which holds what Firefox has not yet moved
// into the main file) into folder.
bool copyPlaces(const QString& placesFile, const QString& folder, QString& copy) {
    const QFileInfo info(placesFile);
    if (!info.isFile() || info.size() > kMaxPlacesFile) {
        return false;
    }
    copy = folder + QStringLiteral("/places.sqlite");
    if (!QFile::copy(placesFile, copy)) {
        return false;
    }
    const QString wal = placesFile + QStringLiteral("-wal");
    const QFileInfo walInfo(wal);
    // The log is optional: when it is absent, too large or cannot be copied, the bookmarks come
    // from the main file alone. SQLite finds it by name, so the copy has to be called
    // places.sqlite-wal beside places.sqlite.
    if (walInfo.isFile() && walInfo.size() <= kMaxPlacesFile) {
        QFile::copy(wal, copy + QStringLiteral("-wal"));
    }
    return true;
}

// --- Discovery -----------------------------------------------------------------------------

struct ChromiumBrowser {
    const char* folder; // under the configuration folder
    const char* title;
};

const ChromiumBrowser kChromiumBrowsers[] = {
    {"chromium", "Chromium"},
    {"google-chrome", "Google Chrome"},
    {"google-chrome-beta", "Google Chrome Beta"},
    {"BraveSoftware/Brave-Browser", "Brave"},
    {"microsoft-edge", "Microsoft Edge"},
    {"vivaldi", "Vivaldi"},
};

// Lists "Default" first under the plain browser title, then the numbered profiles as "Chromium
// (Profile 1)". A browser that is not installed adds nothing, since no Bookmarks file is found.
void addChromiumProfiles(std::vector<FavoriteSource>& sources, const QString& browserFolder,
                         const QString& title) {
    QDir dir(browserFolder);
    QStringList profiles = dir.entryList({QStringLiteral("Profile *")}, QDir::Dirs, QDir::Name);
    profiles.prepend(QStringLiteral("Default"));
    for (const QString& profile : profiles) {
        const QString file = dir.filePath(profile + QStringLiteral("/Bookmarks"));
        if (QFileInfo(file).isFile()) {
            const QString name = profile == QLatin1String("Default")
                                     ? title
                                     : title + QStringLiteral(" (") + profile + u')';
            sources.push_back({FavoriteSource::Kind::Chromium, name, file});
        }
    }
}

} // namespace

Favorite readChromiumBookmarks(const QByteArray& json) {
    Favorite result = favoritesRoot();
    // Each step of this chain gives an empty object when the JSON is damaged or has another shape,
    // so the loop below needs no error path.
    const QJsonObject roots =
        QJsonDocument::fromJson(json).object().value(QLatin1String("roots")).toObject();
    const std::pair<const char*, const char*> known[] = {{"bookmark_bar", "Bookmarks bar"},
                                                         {"other", "Other bookmarks"},
                                                         {"synced", "Mobile bookmarks"}};
    for (const auto& [key, defaultTitle] : known) {
        const QJsonObject root = roots.value(QLatin1String(key)).toObject();
        Favorite entry = folder(root.value(QLatin1String("name")).toString());
        if (entry.title.trimmed().isEmpty()) {
            entry.title = QString::fromLatin1(defaultTitle);
        }
        chromiumChildren(entry, root.value(QLatin1String("children")), 0);
        adopt(result, std::move(entry));
    }
    return result;
}

Favorite readFirefoxBookmarks(const QString& placesFile) {
    Favorite result = favoritesRoot();
    // Removed with the copy inside when the function returns; by then readPlacesRows has closed
    // its connection.
    QTemporaryDir scratch;
    QString copy;
    PlacesChildren children;
    qint64 rootId = -1;
    if (!scratch.isValid() || !copyPlaces(placesFile, scratch.path(), copy) ||
        !readPlacesRows(copy, children, rootId) || rootId < 0) {
        return result;
    }
    const std::pair<const char*, const char*> known[] = {{"toolbar_____", "Bookmarks Toolbar"},
                                                         {"menu________", "Bookmarks Menu"},
                                                         {"unfiled_____", "Other Bookmarks"},
                                                         {"mobile______", "Mobile Bookmarks"}};
    // Seeded with the root, so a damaged store cannot list the root again inside one of its own
    // folders.
    QSet<qint64> seen{rootId};
    // The order of this table decides the order of the top folders, whatever their position in the
    // store. They are recognized by guid and shown under these fixed titles; other children of the
    // root are left out.
    for (const auto& [guid, title] : known) {
        for (const PlacesRow& row : children[rootId]) {
            if (row.type == 2 && row.guid == QLatin1String(guid) && !seen.contains(row.id)) {
                seen.insert(row.id);
                Favorite entry = folder(QString::fromLatin1(title));
                placesChildren(entry, row.id, children, seen, 0);
                adopt(result, std::move(entry));
            }
        }
    }
    return result;
}

std::vector<FavoriteSource> findFavoriteSources(const QString& home, const QString& configHome) {
    std::vector<FavoriteSource> sources;
    for (const ChromiumBrowser& browser : kChromiumBrowsers) {
        addChromiumProfiles(sources, configHome + u'/' + QString::fromLatin1(browser.folder),
                            QString::fromLatin1(browser.title));
    }
    addChromiumProfiles(sources, home + QStringLiteral("/snap/chromium/common/chromium"),
                        QStringLiteral("Chromium"));

    // Collected apart from the result because the titles depend on how many profiles turn up: a
    // single one is "Firefox", while several become "Firefox (default-release)" and the like.
    std::vector<FavoriteSource> firefox;
    for (const QString& base : {QStringLiteral("/.mozilla/firefox"),
                                QStringLiteral("/snap/firefox/common/.mozilla/firefox"),
                                QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox")}) {
        const QDir dir(home + base);
        for (const QString& profile :
             dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString file = dir.filePath(profile + QStringLiteral("/places.sqlite"));
            if (QFileInfo(file).isFile()) {
                // "xxxxxxxx.default-release" is known to its user as "default-release".
                const qsizetype dot = profile.indexOf(u'.');
                firefox.push_back({FavoriteSource::Kind::Firefox,
                                   dot >= 0 ? profile.mid(dot + 1) : profile, file});
            }
        }
    }
    for (FavoriteSource& source : firefox) {
        source.title = firefox.size() == 1 ? QStringLiteral("Firefox")
                                           : QStringLiteral("Firefox (") + source.title + u')';
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<FavoriteSource> findFavoriteSources() {
    const QString home = QDir::homePath();
    QString configHome = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // An unset variable gives an empty path, which is not absolute, so it gets the default just as
    // a relative path does.
    if (!QDir::isAbsolutePath(configHome)) {
        configHome = home + QStringLiteral("/.config");
    }
    return findFavoriteSources(home, configHome);
}

Favorite readFavorites(const std::vector<FavoriteSource>& sources) {
    Favorite result = favoritesRoot();
    for (const FavoriteSource& source : sources) {
        Favorite found;
        if (source.kind == FavoriteSource::Kind::Firefox) {
            found = readFirefoxBookmarks(source.file);
        } else {
            QFile file(source.file);
            // A missing file has size 0 and passes the size test but fails to open. found then
            // stays an empty folder and adopt drops it.
            if (file.size() <= kMaxChromiumFile && file.open(QIODevice::ReadOnly)) {
                found = readChromiumBookmarks(file.readAll());
            }
        }
        // Replaces the reader's own "Favorites" title.
        found.title = source.title;
        adopt(result, std::move(found));
    }
    return result;
}

} // namespace kv

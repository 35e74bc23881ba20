// Browser favorites: Chromium's "Bookmarks" file and Firefox's places.sqlite.
#include "os/BrowserFavorites.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sqlite3.h>

namespace kv {
namespace {

using test::TestEnvironment;

// The tree as indented lines: "Title" for folders, "Title <url>" for links.
QString describe(const Favorite& f, int depth = 0) {
    // Each level indents by two blanks, starting with none for the root, so one string comparison
    // covers titles, links, nesting and order.
    QString text = QString(depth * 2, u' ') + f.title;
    if (!f.isFolder()) {
        text += QStringLiteral(" <") + f.url + u'>';
    }
    text += u'\n';
    // Children are printed in the order they are held, without sorting, so a reader that mixes up
    // the order fails the comparison.
    for (const Favorite& child : f.children) {
        text += describe(child, depth + 1);
    }
    return text;
}

QByteArray chromiumFixture() {
    // KVEBIZ_TEST_DATA is a string literal set by the build and is joined with the path at compile
    // time.
    QFile file(QStringLiteral(KVEBIZ_TEST_DATA "/favorites/Bookmarks"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one. If the file cannot be opened, the tests go on with an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

const char* const kChromiumTree = "Favorites\n"
                                  "  Bookmarks bar\n"
                                  "    Debian <https://www.debian.org/>\n"
                                  "    Work\n"
                                  "      Qt documentation <https://doc.qt.io/qt-6/>\n"
                                  "  Other bookmarks\n"
                                  "    Mail the office <mailto:office@example.com>\n";

TEST(ChromiumBookmarks, FoldersNestedFoldersAndOpenableLinksInTheirOrder) {
    // Left out: a javascript: bookmarklet, a folder of browser pages only, a folder of an ftp
    // link only (the desktop is handed web pages and mail addresses alone), a node of an
    // unknown kind and the empty mobile root.
    EXPECT_EQ(describe(readChromiumBookmarks(chromiumFixture())), QString::fromUtf8(kChromiumTree));
}

TEST(ChromiumBookmarks, DamagedInputGivesAnEmptyTree) {
    const QByteArray fixture = chromiumFixture();
    // The damage goes from outside to inside: text that does not parse, then valid JSON of the
    // wrong shape, then wrong types in single nodes, then no input. The garbage needs its length
    // given, because it starts with a zero byte, at which a C string would end.
    const QByteArray cases[] = {
        fixture.left(fixture.size() / 2),
        QByteArray("\x00\xff\xfe garbage", 12),
        QByteArray("[1, 2, 3]"),
        QByteArray(R"({"roots": []})"),
        QByteArray(R"({"roots": {"bookmark_bar": {"children": "x", "type": 7}}})"),
        QByteArray(R"({"roots": {"other": {"children": [{"type": "url", "url": 5},
                                                         {"type": "folder", "children": {}}]}}})"),
        QByteArray(),
    };
    for (const QByteArray& bytes : cases) {
        // The root line remains even then, so a caller gets a tree to show whatever the file
        // holds.
        EXPECT_EQ(describe(readChromiumBookmarks(bytes)), QStringLiteral("Favorites\n"))
            << bytes.left(60).toStdString();
    }
}

TEST(ChromiumBookmarks, DeepNestingIsCutOffNotOverflowed) {
    QByteArray json = R"({"roots":{"other":{"children":[)";
    const int depth = 900; // within the JSON parser's own limit
    for (int i = 0; i < depth; ++i) {
        json += R"({"type":"folder","name":"f","children":[)";
    }
    json += R"({"type":"url","name":"deep","url":"https://deep.example/"})";
    // Each "]}" closes one folder's children array and its object, so there must be as many as the
    // loop above opened.
    for (int i = 0; i < depth; ++i) {
        json += "]}";
    }
    // Closes what the first string opened, from the inside out: the children array, "other",
    // "roots" and the outer object.
    json += "]}}}";
    EXPECT_EQ(describe(readChromiumBookmarks(json)), QStringLiteral("Favorites\n"));
}

// Runs read on another thread, as the windows do, and waits a bounded time for it.
Favorite readOnAThread(const std::function<Favorite()>& read) {
    // launch::async forces a thread of its own. A deferred call would run only inside get(), on
    // this thread and without a time limit.
    std::future<Favorite> pending = std::async(std::launch::async, read);
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "reading the favorites did not return within 30 s";
        // _Exit need not flush the stdio buffers, so without this the failure message could be
        // lost.
        std::fflush(stdout);
        // The future would wait for the read for ever on its way out.
        std::_Exit(EXIT_FAILURE);
    }
    // Hands over the tree, or throws here what read threw on its thread.
    return pending.get();
}

// A places.sqlite with the tables and root folders Firefox creates.
class FirefoxPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        // The ids of these rows are what the tests pass to add() as parent: 1 is the root, 2 the
        // menu, 3 the toolbar, 4 the tags, 5 the unfiled and 6 the mobile folder. Ids for new rows
        // must start above 6.
        exec("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, "
             "title LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, "
             "hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, "
             "frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, guid TEXT, "
             "foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL, "
             "description TEXT, preview_image_url TEXT, origin_id INTEGER);"
             "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, "
             "fk INTEGER DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR, "
             "keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, "
             "guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, "
             "syncChangeCounter INTEGER NOT NULL DEFAULT 1);"
             "INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES "
             "(1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'),"
             "(3, 2, 1, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 2, 'tags', 'tags________'),"
             "(5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______');");
    }
    // sqlite3_close does nothing for a null pointer, so a test may close db itself as long as it
    // then sets it to null.
    void TearDown() override { sqlite3_close(db); }

    void exec(const char* sql) { execIn(db, sql); }
    // Static and given its database, so that it also serves one opened beside the fixture's. A
    // failed ASSERT leaves just this function, and the test that called it carries on.
    static void execIn(sqlite3* database, const char* sql) {
        char* error = nullptr;
        // The message is streamed only when the check fails; on success error is still null.
        ASSERT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    // A bookmark (type 1) to url, or a folder (type 2) or separator (type 3) when url is null.
    void add(int id, int type, int parent, int position, const char* title, const char* url) {
        sqlite3_stmt* s = nullptr;
        if (url != nullptr) {
            ASSERT_EQ(sqlite3_prepare_v2(
                          db, "INSERT INTO moz_places (id, url, title) VALUES (?, ?, 'page title')",
                          -1, &s, nullptr),
                      SQLITE_OK);
            // The page gets the bookmark's id plus 1000, so bookmark 10 points at page 1010 and
            // links with different ids never share a page.
            sqlite3_bind_int(s, 1, 1000 + id);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the text need not outlive the
            // call.
            sqlite3_bind_text(s, 2, url, -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            // s is used again for the second statement, so the first one must be finalized here or
            // its handle would be lost.
            sqlite3_finalize(s);
        }
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO moz_bookmarks (id, type, fk, parent, position, "
                                     "title, guid) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_int(s, 2, type);
        // A parameter that is not bound is stored as NULL, so folders and separators get no page.
        // The same goes for a null title further down.
        if (url != nullptr) {
            sqlite3_bind_int(s, 3, 1000 + id);
        }
        sqlite3_bind_int(s, 4, parent);
        sqlite3_bind_int(s, 5, position);
        if (title != nullptr) {
            sqlite3_bind_text(s, 6, title, -1, SQLITE_TRANSIENT);
        }
        // Filled up to 12 characters, the length of the root folders' guids: id 10 becomes ten
        // times "x" and then "10". It is unique per id and cannot be taken for a root's.
        const QByteArray guid = QByteArray::number(id).rightJustified(12, 'x');
        sqlite3_bind_text(s, 7, guid.constData(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }

    TestEnvironment env;
    // Built from env, which is declared before it for that reason.
    QString file = env.path(QStringLiteral("places.sqlite"));
    sqlite3* db = nullptr;
};

TEST_F(FirefoxPlaces, RootsFoldersAndLinksInPositionOrder) {
    // Position 1 is added before position 0, so a reader that went by id or by the order of
    // insertion would list the two the wrong way round.
    add(10, 1, 3, 1, "Second on the toolbar", "https://b.example/");
    add(11, 1, 3, 0, "First on the toolbar", "http://a.example/");
    add(12, 2, 2, 0, "Projects", nullptr);
    add(13, 1, 12, 0, nullptr, "https://untitled.example/"); // the page's title serves
    add(14, 3, 12, 1, nullptr, nullptr);                     // a separator
    add(15, 2, 12, 2, "Deeper", nullptr);
    add(16, 1, 15, 0, "Local file", "file:///srv/doc.pdf"); // left out, and "Deeper" with it
    // A place: address is a query that Firefox itself answers, not a page that could be opened, so
    // it must be missing below.
    add(17, 1, 2, 1, "Most visited", "place:sort=8&maxResults=10");
    add(18, 1, 4, 0, "a tag", "https://tagged.example/"); // under the tags root
    add(19, 2, 5, 0, "Empty folder", nullptr);

    // The toolbar comes before the menu, though the menu has the lower id and position, and both
    // carry display names instead of the stored "toolbar" and "menu". The unfiled folder holds
    // just an empty folder, so it is left out whole.
    EXPECT_EQ(describe(readFirefoxBookmarks(file)),
              QStringLiteral("Favorites\n"
                             "  Bookmarks Toolbar\n"
                             "    First on the toolbar <http://a.example/>\n"
                             "    Second on the toolbar <https://b.example/>\n"
                             "  Bookmarks Menu\n"
                             "    Projects\n"
                             "      page title <https://untitled.example/>\n"));
}

TEST_F(FirefoxPlaces, IsReadWhileFirefoxHoldsItWithUncheckpointedChangesAndIsLeftUntouched) {
    // In WAL mode new changes go to the -wal file first. With automatic checkpoints off they stay
    // there, so the bookmark below is not yet in the main file.
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    add(10, 1, 3, 0, "Only in the log", "https://wal.example/");
    // A running Firefox holds the database open; its newest bookmarks are in the -wal file.
    ASSERT_TRUE(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    // db stays open on purpose: closing the last connection would move the log into the main file
    // and delete it, and the case under test would be gone.
    const QByteArray before = env.readFile(QStringLiteral("places.sqlite"));
    const QByteArray walBefore = env.readFile(QStringLiteral("places.sqlite-wal"));

    EXPECT_EQ(describe(readFirefoxBookmarks(file)),
              QStringLiteral("Favorites\n  Bookmarks Toolbar\n"
                             "    Only in the log <https://wal.example/>\n"));
    // Both files must be the same byte for byte. A reader that ran a checkpoint would change the
    // main file even without writing a bookmark of its own.
    EXPECT_EQ(env.readFile(QStringLiteral("places.sqlite")), before);
    EXPECT_EQ(env.readFile(QStringLiteral("places.sqlite-wal")), walBefore);
}

TEST_F(FirefoxPlaces, FoldersThatContainEachOtherEndTheWalk) {
    add(20, 2, 3, 0, "Loop", nullptr);
    add(21, 1, 20, 0, "Inside", "https://inside.example/");
    // Folder 20 lies in the toolbar, and this puts the toolbar into folder 20. The two now hold
    // each other and no longer hang from root 1, so the first tree is empty. Folder 22, its own
    // parent, is not reachable either.
    exec("UPDATE moz_bookmarks SET parent = 20 WHERE id = 3;" // the toolbar inside its child
         "INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) "
         "VALUES (22, 2, 22, 0, 'Self', 'self________');"); // a folder inside itself
    EXPECT_EQ(describe(readFirefoxBookmarks(file)), QStringLiteral("Favorites\n"));
    // With the toolbar back under the root its content must show again, while folder 22 still
    // holds itself and must not disturb the walk.
    exec("UPDATE moz_bookmarks SET parent = 1 WHERE id = 3;");
    EXPECT_EQ(describe(readFirefoxBookmarks(file)),
              QStringLiteral("Favorites\n  Bookmarks Toolbar\n    Loop\n"
                             "      Inside <https://inside.example/>\n"));
}

TEST_F(FirefoxPlaces, DamagedOrForeignFilesGiveAnEmptyTree) {
    add(10, 1, 3, 0, "Link", "https://a.example/");
    // Closed so that the file can be read and cut up at rest. The null keeps TearDown from closing
    // the same handle twice, and db is used again for the other database below.
    sqlite3_close(db);
    db = nullptr;
    const QByteArray whole = env.readFile(QStringLiteral("places.sqlite"));
    // The file must be longer than 4096 bytes, so that cutting it in half and overwriting it from
    // byte 100 both destroy real content.
    ASSERT_GT(whole.size(), 4096);

    // The last case keeps the first 100 bytes, which are SQLite's file header. The file still
    // looks like a database, and the damage shows only when its pages are read.
    const QByteArray cases[] = {
        whole.left(whole.size() / 2),                             // cut short
        QByteArray(4096, '\x55'),                                 // not a database
        whole.left(100) + QByteArray(whole.size() - 100, '\xff'), // pages overwritten
    };
    for (const QByteArray& bytes : cases) {
        env.writeFile(QStringLiteral("damaged.sqlite"), bytes);
        EXPECT_EQ(describe(readFirefoxBookmarks(env.path(QStringLiteral("damaged.sqlite")))),
                  QStringLiteral("Favorites\n"));
    }
    // Another program's database, and no file at all.
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(env.path(QStringLiteral("other.sqlite"))).constData(), &db),
        SQLITE_OK);
    // A sound database, but without the two tables the reader needs, so here the query has to fail
    // and not the opening.
    exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    EXPECT_EQ(describe(readFirefoxBookmarks(env.path(QStringLiteral("other.sqlite")))),
              QStringLiteral("Favorites\n"));
    EXPECT_EQ(describe(readFirefoxBookmarks(env.path(QStringLiteral("missing.sqlite")))),
              QStringLiteral("Favorites\n"));
}

TEST_F(FirefoxPlaces, AStoreMadeOfViewsIsSkippedAtOnceAndTheOtherBrowsersAreStillRead) {
    add(10, 1, 2, 0, "Kept", "https://kept.example/");
    // Counts up for ever; the bookmarks are sorted, so all of it is wanted before the first row.
    const QByteArray endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
    // The first view makes an endless chain of folders, each the parent of the next; the second
    // does the same for the pages. The third is finite and returns the real rows, yet it must be
    // skipped as well: being a view is enough, however fast it is.
    const struct {
        const char* name;
        QByteArray sql;
    } cases[] = {
        {"bookmarks-endless-view",
         "DROP TABLE moz_bookmarks; CREATE VIEW moz_bookmarks AS " + endless +
             "SELECT n AS id, 2 AS type, NULL AS fk, n - 1 AS parent, 0 AS position, "
             "'f' AS title, CASE n WHEN 1 THEN 'root________' ELSE 'menu________' END AS guid "
             "FROM r;"},
        {"places-endless-view",
         "DROP TABLE moz_places; CREATE VIEW moz_places AS " + endless +
             "SELECT n AS id, 'https://endless.example/' AS url, 't' AS title FROM r;"},
        {"bookmarks-view-of-the-table",
         "ALTER TABLE moz_bookmarks RENAME TO b; CREATE VIEW moz_bookmarks AS SELECT * FROM b;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString hostile = env.path(QString::fromLatin1(c.name) + QStringLiteral(".sqlite"));
        // Each statement of add() was committed by itself, so the file on disk is complete and can
        // be copied while db is open. The copy is changed below and the original stays a good
        // Firefox store.
        ASSERT_TRUE(QFile::copy(file, hostile));
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(hostile).constData(), &other), SQLITE_OK);
        execIn(other, c.sql.constData());
        // Closed before the reading, so that no connection of the test's own is still on the file.
        sqlite3_close(other);
        // The odd store stands first, so a reader that gave up or hung on it would never get to
        // the two good ones.
        const std::vector<FavoriteSource> sources = {
            {FavoriteSource::Kind::Firefox, QStringLiteral("Firefox (hostile)"), hostile},
            {FavoriteSource::Kind::Chromium, QStringLiteral("Chromium"),
             QStringLiteral(KVEBIZ_TEST_DATA "/favorites/Bookmarks")},
            {FavoriteSource::Kind::Firefox, QStringLiteral("Firefox"), file},
        };
        // Runs under the time limit of readOnAThread, because an endless query would otherwise
        // stop the whole test run.
        const QString tree = describe(readOnAThread([&] { return readFavorites(sources); }));
        // Chromium must follow the root line directly: the skipped store leaves no folder behind,
        // not even an empty one.
        EXPECT_TRUE(tree.startsWith(QStringLiteral("Favorites\n  Chromium\n    Bookmarks bar\n")))
            << tree.toStdString();
        EXPECT_TRUE(tree.endsWith(QStringLiteral(
            "\n  Firefox\n    Bookmarks Menu\n      Kept <https://kept.example/>\n")))
            << tree.toStdString();
        EXPECT_FALSE(tree.contains(QStringLiteral("hostile"))) << tree.toStdString();
    }
}

TEST_F(FirefoxPlaces, TheUsersBrowsersAreFoundAndEachBecomesAFolder) {
    add(10, 1, 2, 0, "Firefox link", "https://ff.example/");
    const QString home = env.path(QStringLiteral("home"));
    const QString profile = home + QStringLiteral("/.mozilla/firefox/ab12cd34.default-release");
    QDir().mkpath(profile);
    ASSERT_TRUE(QFile::copy(file, profile + QStringLiteral("/places.sqlite")));
    // A profile folder without places.sqlite must not become a source.
    QDir().mkpath(home + QStringLiteral("/.mozilla/firefox/zz99.no-places"));
    // "System Profile" gets a Bookmarks file like the other two but must not be found, so having
    // the file is not enough for a folder to count.
    for (const char* folder : {"/.config/chromium/Default", "/.config/google-chrome/Profile 1",
                               "/.config/google-chrome/System Profile"}) {
        QDir().mkpath(home + QString::fromLatin1(folder));
        QFile::copy(QStringLiteral(KVEBIZ_TEST_DATA "/favorites/Bookmarks"),
                    home + QString::fromLatin1(folder) + QStringLiteral("/Bookmarks"));
    }
    // Not in a profile folder: not a browser's store.
    QDir().mkpath(home + QStringLiteral("/.config/vivaldi"));
    env.writeFile(QStringLiteral("home/.config/vivaldi/Bookmarks"), "{}");

    const auto sources = findFavoriteSources(home, home + QStringLiteral("/.config"));
    QStringList found;
    for (const FavoriteSource& s : sources) {
        // Paths are shown relative to home, because the test's own folder differs from run to run.
        found << s.title + QStringLiteral(": ") + QDir(home).relativeFilePath(s.file);
    }
    // The Default profile goes by the browser's name alone, while another profile adds its folder
    // name in brackets. Chromium browsers come before Firefox, and readFavorites keeps that order.
    EXPECT_EQ(
        found.join(u'\n'),
        QStringLiteral("Chromium: .config/chromium/Default/Bookmarks\n"
                       "Google Chrome (Profile 1): .config/google-chrome/Profile 1/Bookmarks\n"
                       "Firefox: .mozilla/firefox/ab12cd34.default-release/places.sqlite"));

    const QString tree = describe(readFavorites(sources));
    EXPECT_TRUE(tree.startsWith(QStringLiteral("Favorites\n  Chromium\n    Bookmarks bar\n")));
    EXPECT_TRUE(
        tree.contains(QStringLiteral("\n  Google Chrome (Profile 1)\n    Bookmarks bar\n")));
    EXPECT_TRUE(tree.endsWith(QStringLiteral(
        "\n  Firefox\n    Bookmarks Menu\n      Firefox link <https://ff.example/>\n")));
    // A home that does not exist gives no sources, and no sources still give the root folder.
    EXPECT_EQ(describe(readFavorites(findFavoriteSources(
                  env.path(QStringLiteral("nobody")), env.path(QStringLiteral("nobody/.config"))))),
              QStringLiteral("Favorites\n"));
}

} // namespace
} // namespace kv

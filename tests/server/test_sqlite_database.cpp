// The store's SQLite layer on real database files.
#include "server/SqliteDatabase.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace kv::test {
namespace {

using namespace platform;

class SqliteLayer : public ::testing::Test {
protected:
    // Nothing here creates the db folder. Opening the database has to do that, and the owner-only
    // test checks the mode it gets.
    QString file() const { return env.path(QStringLiteral("db/store.db")); }

    TestEnvironment env;
};

// The table name is joined into the SQL text because SQLite binds values, not identifiers, so pass
// a literal. COUNT(*) yields one row even for an empty table, which is why the result of step() is
// not looked at.
int countRows(SqliteDatabase& db, const char* table) {
    SqliteStatement count(db, (QByteArray("SELECT COUNT(*) FROM ") + table).constData());
    count.step();
    return count.integer(0);
}

TEST_F(SqliteLayer, BoundValuesComeBackAsTheyWentInAndNeverRunAsSql) {
    SqliteDatabase db(file());
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, b BLOB, n INTEGER, o INTEGER)");
    // The rows sit at the edges of each type: bytes that begin and end with zero, given with their
    // length 3 since a zero would otherwise end them, the least and greatest int, a null string,
    // bytes that are not UTF-8, and an optional that is null, -1 or 0.
    const struct {
        QString text;
        QByteArray bytes;
        int number;
        std::optional<int> optional;
    } cases[] = {
        {QStringLiteral("x'); DROP TABLE t; --"), QByteArray("\0'\0", 3), INT_MIN, std::nullopt},
        {QStringLiteral("Orchid in pot, \u00d8 12 cm \u2014 ?1 %_"), QByteArray(), INT_MAX, -1},
        {QString(), QByteArray("\xff\xfe"), 0, 0},
    };
    SqliteStatement insert(db, "INSERT INTO t (s, b, n, o) VALUES (?, ?, ?, ?)");
    for (const auto& c : cases) {
        insert.bind(c.text).bind(c.bytes).bind(c.number).bind(c.optional).run();
        EXPECT_EQ(db.changes(), 1);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before the next round binds.
        insert.reset();
    }
    // A new table numbers its rows from 1, so three inserts end at id 3.
    EXPECT_EQ(db.lastInsertId(), static_cast<qint64>(std::size(cases)));

    SqliteStatement select(db, "SELECT s, b, n, o FROM t WHERE id = ?");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        select.bind(static_cast<int>(i + 1));
        ASSERT_TRUE(select.step());
        // A null QString equals an empty one, so this holds for the third row whether the column
        // gives back a null or an empty text.
        EXPECT_EQ(select.text(0), cases[i].text);
        EXPECT_EQ(select.blob(1), cases[i].bytes);
        EXPECT_EQ(select.integer(2), cases[i].number);
        // A null column reads as the integer 0, just like the third row's stored 0. isNull() is
        // what tells the two apart.
        EXPECT_EQ(select.isNull(3), !cases[i].optional.has_value());
        EXPECT_EQ(select.integer(3), cases[i].optional.value_or(0));
        EXPECT_FALSE(select.step());
        select.reset();
    }
    // The text that looks like SQL was only ever a value: the table is whole.
    SqliteStatement find(db, "SELECT id FROM t WHERE s = ?");
    find.bind(cases[0].text);
    ASSERT_TRUE(find.step());
    EXPECT_EQ(find.integer(0), 1);
    EXPECT_EQ(countRows(db, "t"), static_cast<int>(std::size(cases)));
}

TEST_F(SqliteLayer, ATransactionKeepsItsWritesOnlyWhenCommitted) {
    SqliteDatabase db(file());
    db.execute("CREATE TABLE t (x INTEGER NOT NULL)");
    // The temporary statement is gone at the end of this line, so none is left open on the
    // connection when a transaction ends.
    const auto insert = [&](int value) {
        SqliteStatement(db, "INSERT INTO t VALUES (?)").bind(value).run();
    };

    // The throw leaves the block before any commit, so the transaction's destructor runs during
    // unwinding and must undo rows 1 and 2.
    EXPECT_THROW(
        {
            SqliteTransaction transaction(db);
            insert(1);
            insert(2);
            throw EPlatformStoreError(QStringLiteral("a failure half-way"));
        },
        EPlatformStoreError);
    {
        SqliteTransaction transaction(db);
        insert(3);
    } // ends without commit
    EXPECT_EQ(countRows(db, "t"), 0);
    {
        SqliteTransaction transaction(db);
        insert(4);
        insert(5);
        transaction.commit();
    }
    // Another connection to the file sees the committed rows.
    SqliteDatabase other(file());
    EXPECT_EQ(countRows(other, "t"), 2);
}

TEST_F(SqliteLayer, AFileIsCreatedOwnerOnlyAndKeepsItsVersion) {
    {
        // The block closes the database before the modes and the stored version are checked.
        // SQLite gives a new file the version 0.
        SqliteDatabase db(file());
        EXPECT_EQ(db.userVersion(), 0);
        db.setUserVersion(7);
    }
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("db"))), 0700u);
    EXPECT_EQ(permissionBits(file()), 0600u);
    SqliteDatabase again(file());
    EXPECT_EQ(again.userVersion(), 7);
}

TEST_F(SqliteLayer, FailuresAreStoreErrorsThatNameTheirCause) {
    // A folder cannot be made below a plain file, which makes the "no folder" case fail.
    env.writeFile(QStringLiteral("plain"), "a file where a folder should be");
    // The link leads to the store that is opened next, so what gets refused is the link itself and
    // not its target.
    ASSERT_TRUE(QFile::link(file(), env.path(QStringLiteral("link.db"))));
    SqliteDatabase db(file());
    db.execute("CREATE TABLE t (x INTEGER UNIQUE)");
    SqliteStatement(db, "INSERT INTO t VALUES (1)").run();

    // The messages contain SQLite's own wording and depend on it. In "too many values" the
    // statement has one placeholder, and the second bind() is the one that fails.
    const struct {
        const char* what;
        std::function<void()> act;
        QString message;
    } cases[] = {
        {"unknown table", [&] { SqliteStatement(db, "SELECT * FROM nowhere"); },
         QStringLiteral("The store failed: no such table: nowhere")},
        {"bad statement", [&] { db.execute("CREATE NOTHING"); },
         QStringLiteral("The store failed: near \"NOTHING\": syntax error")},
        {"constraint", [&] { SqliteStatement(db, "INSERT INTO t VALUES (1)").run(); },
         QStringLiteral("The store failed: UNIQUE constraint failed: t.x")},
        {"too many values", [&] { SqliteStatement(db, "SELECT ?").bind(1).bind(2); },
         QStringLiteral("The store failed: column index out of range")},
        {"no folder", [&] { SqliteDatabase(env.path(QStringLiteral("plain/sub/store.db"))); },
         QStringLiteral("Cannot create the data folder \"%1\"")
             .arg(env.path(QStringLiteral("plain/sub")))},
        {"link", [&] { SqliteDatabase(env.path(QStringLiteral("link.db"))); },
         QStringLiteral("Cannot open the store \"%1\": Too many levels of symbolic links")
             .arg(env.path(QStringLiteral("link.db")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.act();
            ADD_FAILURE() << "no failure";
        } catch (const EPlatformStoreError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.className(), QStringLiteral("EPlatformStoreError"));
        }
    }
    EXPECT_EQ(countRows(db, "t"), 1);
}

} // namespace
} // namespace kv::test

// The store's schema and its migrations, on files earlier kvplatform versions wrote.
#include "server/ActivityLog.h"
#include "server/DirectoryStore.h"
#include "server/MessageStore.h"
#include "server/PlatformStore.h"
#include "server/StoreSchema.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace platform;

// Stores as kvplatform wrote them at each earlier schema version:
//   platform-schema1.db: adduser vera, then an order of two lines posted for 600002 and its
//                        call recorded;
//   platform-schema2.db: adduser olga, 3 generated articles, then served: Login, postEDIOrder
//                        (6 lines for 500002), getPRICATFILEURL and GetMAIOrderHeaders;
//   platform-schema5.db: adduser petra, demo (its users, articles, 2 domains, 8 menu entries),
//                        then served: Login and postEDIOrder (2 lines for 700002);
//   platform-schema6.db: adduser sara, then served: Login, postEDIOrder (2 lines for 800002),
//                        registerActivity (START of application 12) and Logoff.
const QString kFixtures = QStringLiteral(KVPLATFORM_TEST_DATA);

// Every table and index with its definition, to compare two files' schemas.
QStringList schemaOf(const QString& path) {
    // Opened through the SQLite layer and not as a PlatformStore, whose constructor would migrate
    // the file.
    SqliteDatabase db(path);
    // The sort makes the lists comparable, since a migrated file may have created its tables in
    // another order than a new one. Definitions are compared as text, so even different spacing in
    // a migration's CREATE statement shows up as a difference.
    SqliteStatement select(db, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                               "ORDER BY type, name");
    QStringList schema;
    while (select.step()) {
        schema << select.text(0) + u' ' + select.text(1) + u' ' + select.text(2) + u'\n' +
                      select.text(3);
    }
    return schema;
}

int versionOf(const QString& path) {
    SqliteDatabase db(path);
    return db.userVersion();
}

TEST(StoreSchema, OlderStoresAreMigratedToTheSchemaOfANewStoreAndKeepTheirData) {
    TestEnvironment env;
    const QString fresh = env.path(QStringLiteral("fresh/platform.db"));
    { PlatformStore store(fresh); }
    EXPECT_EQ(versionOf(fresh), currentSchemaVersion());
    const QStringList schema = schemaOf(fresh);
    // A known index name has to be in the list. Otherwise two empty lists could match below and
    // prove nothing.
    ASSERT_TRUE(schema.join(u'\n').contains(QStringLiteral("edi_lines_by_customer")));

    const struct {
        const char* file;
        int version;
        QString user;
        QString password;
        QStringList customers;
        QString orderCustomer;
        // Lines that begin with ORDER; and no others, so the six lines in the schema 2 store give
        // two headers.
        QStringList orderHeaders;
        int articlesRevision;
        int calls;
        QString priCatFile; // empty: none issued
        size_t domains;
        int menuEntries;
        QStringList activities; // recorded before the migration
    } cases[] = {
        {"platform-schema1.db",
         1,
         QStringLiteral("vera"),
         QStringLiteral("first-Secret-1"),
         {QStringLiteral("600001"), QStringLiteral("600002")},
         QStringLiteral("600002"),
         {QStringLiteral("ORDER;V1;2023-11-02;PO-V1")},
         0,
         1,
         QString(),
         0,
         0,
         {}},
        {"platform-schema2.db",
         2,
         QStringLiteral("olga"),
         QStringLiteral("old-Secret-7"),
         {QStringLiteral("500001"), QStringLiteral("500002")},
         QStringLiteral("500002"),
         {QStringLiteral("ORDER;K1;2024-05-01;PO-K1"), QStringLiteral("ORDER;K2;2024-05-02;PO-K2")},
         1,
         4,
         QStringLiteral("1f14df2867b1022b6216acddf13a17b5.z?lang=DE"),
         0,
         0,
         {}},
        {"platform-schema5.db",
         5,
         QStringLiteral("petra"),
         QStringLiteral("fifth-Secret-5"),
         {QStringLiteral("700001"), QStringLiteral("700002")},
         QStringLiteral("700002"),
         {QStringLiteral("ORDER;P1;2024-09-01;PO-P1")},
         1,
         2,
         QString(),
         2,
         8,
         {}},
        {"platform-schema6.db",
         6,
         QStringLiteral("sara"),
         QStringLiteral("sixth-Secret-6"),
         {QStringLiteral("800001"), QStringLiteral("800002")},
         QStringLiteral("800002"),
         {QStringLiteral("ORDER;S1;2025-01-10;PO-S1")},
         0,
         4,
         QString(),
         0,
         0,
         {QStringLiteral("sara START")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = env.path(QString::fromLatin1(c.file));
        // Opening a store rewrites an old file, so each case works on a copy and the fixture keeps
        // its version for the next run.
        ASSERT_TRUE(QFile::copy(kFixtures + u'/' + QString::fromLatin1(c.file), path));
        // Makes sure the copy really is old. With a file already at the current version, the
        // checks below would say nothing about migration.
        ASSERT_EQ(versionOf(path), c.version);
        {
            // The constructor migrates. The block ends the store's life before the version and
            // schema are read from the file again.
            PlatformStore store(path);
            // The password set under the old schema must still be accepted. The id is needed by
            // the checks below, so a missing user ends the test here.
            const std::optional<UserRecord> user = store.authenticate(c.user, c.password);
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(store.customersOf(user->id), c.customers);
            // Has to run before the new line is added below, which begins with ORDER; too and
            // would be in this list.
            EXPECT_EQ(store.postedLinesOf(c.orderCustomer, QStringLiteral("ORDER;")),
                      c.orderHeaders);
            EXPECT_EQ(store.articlesRevision(), c.articlesRevision);
            EXPECT_EQ(store.calls().size(), static_cast<size_t>(c.calls));
            // Three of the cases ask with an empty name, which must match no file.
            const std::optional<PriCatFileRecord> file = store.priCatFileNamed(c.priCatFile);
            EXPECT_EQ(file.has_value(), !c.priCatFile.isEmpty());
            if (file) {
                EXPECT_EQ(file->userId, user->id);
                EXPECT_FALSE(file->deleted);
            }
            DirectoryStore directory(store);
            EXPECT_EQ(directory.domains().size(), c.domains);
            EXPECT_EQ(directory.menuEntryCount(), c.menuEntries);
            // And it takes new rows as a new store does.
            store.addPostedLines(user->id, c.orderCustomer, {QStringLiteral("ORDER;N1;d;po")});
            // The longer prefix picks out the new line: the old headers go on with V, K, P or S
            // after ORDER; and stay out.
            EXPECT_EQ(store.postedLinesOf(c.orderCustomer, QStringLiteral("ORDER;N")),
                      QStringList{QStringLiteral("ORDER;N1;d;po")});
            ActivityLog activities(store);
            activities.record(user->id, 1, QStringLiteral("START"));
            QStringList recorded;
            activities.forEach(user->id, [&](const ActivityRecord& r) {
                recorded << r.userName + u' ' + r.activity;
            });
            // Old entries come first, then the new one. For sara both read "sara START", so here
            // the number of entries is what shows that the old one survived.
            EXPECT_EQ(recorded, c.activities + QStringList{c.user + QStringLiteral(" START")});
            MessageStore messages(store);
            // The user is sender and receiver at once, so one account is enough for the message to
            // come back from take().
            ASSERT_TRUE(messages.record(user->id, QString(), user->id, QStringLiteral("hello")));
            const std::vector<MessageRecord> taken = messages.take(user->id);
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0].text, QStringLiteral("hello"));
        }
        EXPECT_EQ(versionOf(path), currentSchemaVersion());
        EXPECT_EQ(schemaOf(path), schema);
    }
}

TEST(StoreSchema, AStoreOfANewerSchemaIsRefusedAndLeftAsItIs) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("platform.db"));
    { PlatformStore store(path); }
    // One above the known version is the smallest number that has to be refused.
    const int newer = currentSchemaVersion() + 1;
    {
        SqliteDatabase db(path);
        // Only the number changes. The tables stay those of the current schema, so the refusal can
        // rest on the version alone.
        db.setUserVersion(newer);
    }
    const QByteArray before = env.readFile(QStringLiteral("platform.db"));
    try {
        PlatformStore store(path);
        ADD_FAILURE() << "a newer store was opened";
    } catch (const EPlatformStoreError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("The store was written by a newer kvplatform (schema %1; this "
                                 "one knows %2)")
                      .arg(newer)
                      .arg(currentSchemaVersion()));
    }
    // Equal bytes show that the refused open wrote nothing to the file, neither a migration nor a
    // version.
    EXPECT_EQ(env.readFile(QStringLiteral("platform.db")), before);
    EXPECT_EQ(versionOf(path), newer);
}

} // namespace
} // namespace kv::test

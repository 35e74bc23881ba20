#include "StoreSchema.h"

#include "server/SqliteDatabase.h"

#include <iterator>

namespace kv::platform {

namespace {

// One step of the schema. A file's user_version is the number of the last step it has had.
struct Migration {
    int version;
    const char* sql;
};

// The schema, step by step. A released step never changes: files out there have had it.
//
// A new service (domains, menus, messages between users, signed packages, who is online,
// images) adds one step at the end with its own tables and indexes. What it needs of an
// existing table (a column, an index) goes into its own step too, as ALTER TABLE ... ADD
// COLUMN or CREATE INDEX, never as an edit of an earlier step. Rows a user owns refer to
// users(id); times are UTC ISO 8601 text with milliseconds, so they sort as text.
constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE users (
    id                  INTEGER PRIMARY KEY,
    user_name           TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_salt       BLOB NOT NULL,
    password_hash       BLOB NOT NULL,
    password_iterations INTEGER NOT NULL,
    first_name          TEXT NOT NULL DEFAULT '',
    last_name           TEXT NOT NULL DEFAULT '',
    email               TEXT NOT NULL DEFAULT '',
    mobile              TEXT NOT NULL DEFAULT '',
    fax                 TEXT NOT NULL DEFAULT '',
    company_id          TEXT NOT NULL DEFAULT '',
    company_name        TEXT NOT NULL DEFAULT '',
    cust_no             TEXT NOT NULL DEFAULT '',
    language            TEXT NOT NULL DEFAULT '',
    data_privilege      INTEGER NOT NULL DEFAULT -1,
    customer_level      INTEGER NOT NULL DEFAULT -1,
    group_type          INTEGER NOT NULL DEFAULT -1,
    group_id            INTEGER NOT NULL DEFAULT -1,
    group_descr         TEXT NOT NULL DEFAULT '',
    access_level        INTEGER NOT NULL DEFAULT -1,
    customer_group      INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE user_customers (
    user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no  TEXT NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (user_id, cust_no)
);
CREATE TABLE sessions (
    id_hash       BLOB PRIMARY KEY,
    user_id       INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at    TEXT NOT NULL,
    last_used_at  TEXT NOT NULL,
    logged_off_at TEXT
);
CREATE TABLE edi_lines (
    id        INTEGER PRIMARY KEY,
    user_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no   TEXT NOT NULL,
    posted_at TEXT NOT NULL,
    line_no   INTEGER NOT NULL,
    line_text TEXT NOT NULL
);
CREATE TABLE calls (
    id        INTEGER PRIMARY KEY,
    at        TEXT NOT NULL,
    operation TEXT NOT NULL,
    user_id   INTEGER REFERENCES users(id) ON DELETE SET NULL
);
CREATE INDEX calls_by_operation ON calls (operation);
)sql"},
    // Catalogues.
    {2, R"sql(
CREATE TABLE articles (
    article_no  TEXT PRIMARY KEY,
    ean         TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    unit        TEXT NOT NULL DEFAULT '',
    price_cents INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE counters (
    name  TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
CREATE TABLE pricat_files (
    name       TEXT PRIMARY KEY,
    file       TEXT NOT NULL UNIQUE,
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no    TEXT NOT NULL,
    language   TEXT NOT NULL,
    issued_at  TEXT NOT NULL,
    deleted_at TEXT
);
CREATE TABLE pricat_requests (
    id       INTEGER PRIMARY KEY,
    kind     TEXT NOT NULL,
    user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no  TEXT NOT NULL,
    language TEXT NOT NULL,
    mail_to  TEXT NOT NULL DEFAULT '',
    at       TEXT NOT NULL
);
)sql"},
    // The order book reads one customer's lines, in the order they were posted.
    {3, R"sql(
CREATE INDEX edi_lines_by_customer ON edi_lines (cust_no);
)sql"},
    // Housekeeping finds what is past its retention by time.
    {4, R"sql(
CREATE INDEX calls_by_time ON calls (at);
CREATE INDEX sessions_by_last_use ON sessions (last_used_at);
CREATE INDEX pricat_files_by_issue ON pricat_files (issued_at);
)sql"},
    // The dataset providers: the domain directory, the menus users are granted with their texts
    // per language, and who is online (sessions by user).
    {5, R"sql(
CREATE TABLE domains (
    id               INTEGER PRIMARY KEY,
    master_domain_id INTEGER REFERENCES domains(id) ON DELETE SET NULL,
    name             TEXT NOT NULL CHECK (length(name) <= 100),
    endpoint         TEXT NOT NULL DEFAULT '' CHECK (length(endpoint) <= 255),
    scripts          TEXT NOT NULL DEFAULT '' CHECK (length(scripts) <= 30),
    interface        TEXT NOT NULL DEFAULT '' CHECK (length(interface) <= 50),
    server           TEXT NOT NULL DEFAULT '' CHECK (length(server) <= 30),
    kvx_location     TEXT NOT NULL DEFAULT '' CHECK (length(kvx_location) <= 50),
    remarks          TEXT,
    icon             BLOB
);
CREATE TABLE menu_entries (
    id          INTEGER PRIMARY KEY,
    parent_id   INTEGER REFERENCES menu_entries(id) ON DELETE CASCADE,
    app_name    TEXT NOT NULL DEFAULT '' CHECK (length(app_name) <= 100),
    command_url TEXT NOT NULL CHECK (length(command_url) <= 255),
    icon        BLOB,
    class_id    TEXT NOT NULL DEFAULT '' CHECK (length(class_id) <= 38),
    disp_intf   TEXT NOT NULL DEFAULT '' CHECK (length(disp_intf) <= 255),
    public      INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE menu_texts (
    entry_id  INTEGER NOT NULL REFERENCES menu_entries(id) ON DELETE CASCADE,
    language  TEXT NOT NULL COLLATE NOCASE,
    caption   TEXT NOT NULL CHECK (length(caption) <= 255),
    help_text TEXT,
    PRIMARY KEY (entry_id, language)
);
CREATE TABLE menu_grants (
    user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    entry_id INTEGER NOT NULL REFERENCES menu_entries(id) ON DELETE CASCADE,
    PRIMARY KEY (user_id, entry_id)
);
CREATE INDEX menu_grants_by_entry ON menu_grants (entry_id);
CREATE INDEX sessions_by_user ON sessions (user_id);
CREATE INDEX users_by_company ON users (company_id);
)sql"},
    // Applets started and ended, as the users' agents report them. The application is a menu
    // entry's id, kept as it came: entries may go while their records stay.
    {6, R"sql(
CREATE TABLE activities (
    id             INTEGER PRIMARY KEY,
    at             TEXT NOT NULL,
    user_id        INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    application_id INTEGER NOT NULL,
    activity       TEXT NOT NULL CHECK (length(activity) BETWEEN 1 AND 32)
);
CREATE INDEX activities_by_time ON activities (at);
CREATE INDEX activities_by_user ON activities (user_id, at);
)sql"},
    // Messages between users, kept until their receiver reads them. AUTOINCREMENT: an id is
    // never used twice, so ids keep the order of sending even after housekeeping.
    {7, R"sql(
CREATE TABLE messages (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    sent_at       TEXT NOT NULL,
    sender_id     INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sender_server TEXT NOT NULL DEFAULT '' CHECK (length(sender_server) <= 255),
    receiver_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    text          TEXT NOT NULL CHECK (length(text) BETWEEN 1 AND 4000),
    delivered_at  TEXT
);
CREATE INDEX messages_waiting ON messages (receiver_id, id) WHERE delivered_at IS NULL;
CREATE INDEX messages_delivered ON messages (delivered_at) WHERE delivered_at IS NOT NULL;
CREATE INDEX messages_by_time ON messages (sent_at);
)sql"},
    // Article pictures for the catalogue image service. Agents ask by the article number, or
    // by its picture code (characters 4 to 7 of the number).
    {8, R"sql(
CREATE TABLE article_images (
    article_no TEXT NOT NULL CHECK (length(article_no) BETWEEN 1 AND 64),
    image_nr   INTEGER NOT NULL,
    image      BLOB NOT NULL,
    PRIMARY KEY (article_no, image_nr)
);
CREATE INDEX article_images_by_code ON article_images (substr(article_no, 4, 4), image_nr);
)sql"},
    // Who is online: every column the presence query reads of a user's sessions, so that it
    // never visits the sessions table itself.
    {9, R"sql(
CREATE INDEX sessions_presence ON sessions (user_id, logged_off_at, last_used_at, created_at);
)sql"},
    // Calls of callers without a session are counted, one row per minute and operation, so that
    // nobody who has not logged in can make the table grow faster than that. Rows of earlier
    // calls stand for one call each.
    {10, R"sql(
ALTER TABLE calls ADD COLUMN times INTEGER NOT NULL DEFAULT 1;
ALTER TABLE calls ADD COLUMN anonymous_minute TEXT;
CREATE UNIQUE INDEX calls_anonymous ON calls (anonymous_minute, operation)
    WHERE anonymous_minute IS NOT NULL;
)sql"},
};

constexpr int kCurrentVersion = static_cast<int>(std::size(kMigrations));

constexpr bool numberedInOrder() {
    for (int i = 0; i < kCurrentVersion; ++i) {
        if (kMigrations[i].version != i + 1) {
            return false;
        }
    }
    return true;
}
static_assert(numberedInOrder(), "migration steps are numbered 1, 2, 3 ... in their order");

// The file's version; throws for one this program does not know.
int knownVersion(SqliteDatabase& db) {
    const int found = db.userVersion();
    if (found > kCurrentVersion) {
        throw EPlatformStoreError(
            QStringLiteral("The store was written by a newer kvplatform (schema %1; this one "
                           "knows %2)")
                .arg(found)
                .arg(kCurrentVersion));
    }
    return found;
}

} // namespace

int currentSchemaVersion() {
    return kCurrentVersion;
}

void migrateToCurrentSchema(SqliteDatabase& db) {
    for (int version = knownVersion(db); version < kCurrentVersion;) {
        SqliteTransaction transaction(db);
        // Read again inside the transaction: another process may have migrated meanwhile.
        version = knownVersion(db);
        if (version == kCurrentVersion) {
            break;
        }
        const Migration& step = kMigrations[version];
        db.execute(step.sql);
        db.setUserVersion(step.version);
        transaction.commit();
        version = step.version;
    }
}

} // namespace kv::platform

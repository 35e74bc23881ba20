#include "SqliteDatabase.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// How long SQLite keeps retrying a lock held by another connection before the call fails: 10000 ms
// is 10 s.
constexpr int kBusyTimeoutMs = 10000;
// Distinct statements kept prepared; the store has fewer.
constexpr size_t kMaxPrepared = 64;

[[noreturn]] void failWith(const QString& reason) {
    throw EPlatformStoreError(QStringLiteral("The store failed: %1").arg(reason));
}

// Creates the file owner-only before SQLite opens it; its journal takes the same mode.
void prepareFile(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    // Only a folder created here gets mode 0700; one that exists keeps the mode it has.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            throw EPlatformStoreError(
                QStringLiteral("Cannot create the data folder \"%1\"").arg(folder));
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray file = QFile::encodeName(path);
    // The 0600 given to open() counts only for a new file, so fchmod() sets it on an existing one
    // as well. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw EPlatformStoreError(QStringLiteral("Cannot open the store \"%1\": %2")
                                      .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
}

} // namespace

SqliteDatabase::SqliteDatabase(const QString& path) {
    prepareFile(path);
    const QByteArray file = QFile::encodeName(path);
    // Without SQLITE_OPEN_CREATE, SQLite opens just what prepareFile() left; an empty file counts
    // as a new database. FULLMUTEX lets several threads use the one connection.
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the detailed
        // message and must still be closed; it is null only when no memory could be had for it.
        const QString reason = m_db != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                               : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        throw EPlatformStoreError(
            QStringLiteral("Cannot open the store \"%1\": %2").arg(path, reason));
    }
    try {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        // SQLite keeps this setting per connection, not in the file, so it has to be made at every
        // open.
        execute("PRAGMA foreign_keys = ON");
        // Write-ahead logging: a call's records cost no wait for the disk, and readers (other
        // kvplatform commands) never block the server.
        execute("PRAGMA journal_mode = WAL");
        // Under write-ahead logging this syncs at checkpoints rather than at each commit: a power
        // cut may lose the latest commits but leaves the database consistent.
        execute("PRAGMA synchronous = NORMAL");
        // Pages are read from a mapping of the file rather than by a system call each.
        execute("PRAGMA mmap_size = 268435456");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        sqlite3_close(m_db);
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    // sqlite3_close() refuses to close a connection that still has unfinalized statements.
    for (const auto& [sql, statement] : m_prepared) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(m_db);
}

sqlite3_stmt* SqliteDatabase::takePrepared(const char* sql) {
    {
        const std::lock_guard lock(m_preparedMutex);
        const auto kept = m_prepared.find(sql);
        if (kept != m_prepared.end()) {
            sqlite3_stmt* statement = kept->second;
            // Taken out while in use, so that no two SqliteStatements step the same handle. A
            // second one with the same SQL finds nothing and prepares its own.
            m_prepared.erase(kept);
            return statement;
        }
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        // The SqliteStatement constructor turns the null into an exception with SQLite's message.
        return nullptr;
    }
    return statement;
}

void SqliteDatabase::keepPrepared(sqlite3_stmt* statement) {
    if (statement == nullptr) {
        return;
    }
    // Ready for the next use, and no longer holding a read of the file open.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    const std::lock_guard lock(m_preparedMutex);
    // With 64 statements kept, a further one is finalized. So is the second of two with the same
    // SQL that were in use together, since emplace() refuses a key already present.
    if (m_prepared.size() < kMaxPrepared &&
        m_prepared.emplace(sqlite3_sql(statement), statement).second) {
        return;
    }
    sqlite3_finalize(statement);
}

void SqliteDatabase::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, which in turn must come before failWith() throws.
        const QString message = QString::fromUtf8(error != nullptr ? error : "unknown error");
        sqlite3_free(error);
        failWith(message);
    }
}

qint64 SqliteDatabase::lastInsertId() const {
    // The value belongs to the connection, so read it before another INSERT runs there.
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteDatabase::changes() const {
    return sqlite3_changes(m_db);
}

int SqliteDatabase::userVersion() {
    SqliteStatement version(*this, "PRAGMA user_version");
    version.step();
    return version.integer(0);
}

void SqliteDatabase::setUserVersion(int version) {
    // A pragma takes no parameters; the number is the program's own, never outside input.
    execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

QStringList SqliteDatabase::queryPlan(const char* sql) {
    SqliteStatement explain(*this, (QByteArray("EXPLAIN QUERY PLAN ") + sql).constData());
    QStringList steps;
    while (explain.step()) {
        steps << explain.text(3); // id, parent, unused, detail
    }
    return steps;
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, const char* sql)
    : m_database(db), m_db(db.m_db), m_stmt(db.takePrepared(sql)) {
    if (m_stmt == nullptr) {
        fail();
    }
}

SqliteStatement::~SqliteStatement() {
    m_database.keepPrepared(m_stmt);
}

SqliteStatement& SqliteStatement::bind(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // The pre-increment makes the first bind after construction or reset() fill parameter 1.
    // SQLITE_TRANSIENT has SQLite copy the bytes, as utf8 is gone once this returns.
    check(sqlite3_bind_text(m_stmt, ++m_param, utf8.constData(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(const QByteArray& value) {
    check(sqlite3_bind_blob(m_stmt, ++m_param, value.constData(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int value) {
    check(sqlite3_bind_int(m_stmt, ++m_param, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(std::optional<int> value) {
    if (!value) {
        check(sqlite3_bind_null(m_stmt, ++m_param));
        return *this;
    }
    return bind(*value);
}

SqliteStatement& SqliteStatement::bind(const std::optional<QString>& value) {
    // NULL has no type, so the int overload binds it for text and blobs too, and the position
    // still moves on by one.
    return value ? bind(*value) : bind(std::optional<int>());
}

SqliteStatement& SqliteStatement::bind(const std::optional<QByteArray>& value) {
    return value ? bind(*value) : bind(std::optional<int>());
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // Anything but a row or the end is an error, including a lock not obtained within the busy
    // timeout.
    if (rc != SQLITE_DONE) {
        fail();
    }
    return false;
}

void SqliteStatement::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset() alone keeps the old values; cleared, a parameter not bound again is NULL.
    sqlite3_clear_bindings(m_stmt);
    m_param = 0;
}

QString SqliteStatement::text(int column) const {
    // The pointer is fetched before the length because the fetch may convert the value: an integer
    // 42 becomes the text "42", 2 bytes long. NULL and empty text both give an empty string;
    // isNull() tells them apart.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

QByteArray SqliteStatement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

int SqliteStatement::integer(int column) const {
    // NULL reads as 0, and a value beyond 32 bits keeps its low 32 bits: 4294967297 gives 1.
    return sqlite3_column_int(m_stmt, column);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

void SqliteStatement::check(int rc) const {
    if (rc != SQLITE_OK) {
        fail();
    }
}

void SqliteStatement::fail() const {
    // The message describes the connection's most recent failed call, so it has to be read before
    // any other call is made.
    failWith(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db) {
    // Taking the write lock here means the wait for other writers happens before any work is done,
    // not at the first write. SQLite does not nest BEGIN, so a second transaction on the same
    // connection throws.
    m_db.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (!m_committed) {
        // No result to report from here: the failure that ends the transaction early is
        // already on its way, and ROLLBACK fails only where SQLite ended the transaction itself.
        sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteTransaction::commit() {
    m_db.execute("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
    m_committed = true;
}

} // namespace kv::platform

#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::platform {

// The platform's store could not be opened, read or written; the message says what failed.
KV_DECLARE_EXCEPTION(EPlatformStoreError, Exception);

// One open SQLite database, closed with the object. Foreign keys are enforced, and the file
// uses write-ahead logging.
//
//   SqliteDatabase db(dir + "/platform.db");
//   db.execute("CREATE TABLE t (x INTEGER)");
class SqliteDatabase {
public:
    // Opens the database at path, creating it owner-only (and its folder, mode 0700) when
    // missing. Throws EPlatformStoreError when it cannot.
    explicit SqliteDatabase(const QString& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs sql, which may hold several statements but no parameters.
    void execute(const char* sql);
    // The row id the last INSERT gave.
    qint64 lastInsertId() const;
    // How many rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;
    // The version number the file carries (PRAGMA user_version); 0 for a new file.
    int userVersion();
    // Sets that number.
    void setUserVersion(int version);
    // How SQLite would run sql: the detail of each step of its plan, for example
    // "SEARCH edi_lines USING INDEX edi_lines_by_customer (cust_no=?)". Parameters stay unbound.
    QStringList queryPlan(const char* sql);

private:
    friend class SqliteStatement;
    friend class SqliteTransaction;

    // Statements are kept prepared for their next use, by their SQL text: preparing costs more
    // than running most of the store's statements.
    sqlite3_stmt* takePrepared(const char* sql);
    void keepPrepared(sqlite3_stmt* statement);

    sqlite3* m_db = nullptr;
    std::mutex m_preparedMutex;
    std::unordered_map<std::string, sqlite3_stmt*> m_prepared;
};

// One prepared statement. Parameters are bound by position from 1, each value as a bound
// parameter, never as SQL text; columns count from 0.
//
//   SqliteStatement select(db, "SELECT name FROM users WHERE id = ?");
//   select.bind(id);
//   while (select.step()) { names << select.text(0); }
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds the next parameter. Text is bound as UTF-8, bytes as a blob, no value as NULL.
    SqliteStatement& bind(const QString& value);
    SqliteStatement& bind(const QByteArray& value);
    SqliteStatement& bind(int value);
    SqliteStatement& bind(std::optional<int> value);
    SqliteStatement& bind(const std::optional<QString>& value);
    SqliteStatement& bind(const std::optional<QByteArray>& value);

    // Runs to the next row; false when there is none.
    bool step();
    // Runs a statement that answers no rows.
    void run() { step(); }
    // Ready to run again with new parameters.
    void reset();

    // The value of column in the current row.
    QString text(int column) const;
    QByteArray blob(int column) const;
    int integer(int column) const;
    bool isNull(int column) const;

private:
    void check(int rc) const;
    [[noreturn]] void fail() const;

    SqliteDatabase& m_database;
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_param = 0;
};

// A write transaction, begun at once (other writers wait) and rolled back unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

private:
    SqliteDatabase& m_db;
    bool m_committed = false;
};

} // namespace kv::platform

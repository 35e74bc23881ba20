#include "PlatformStore.h"

#include "PasswordHash.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {

namespace {

constexpr int kSchemaVersion = 2;
constexpr int kBusyTimeoutMs = 10000;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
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
CREATE TABLE IF NOT EXISTS user_customers (
    user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no  TEXT NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (user_id, cust_no)
);
CREATE TABLE IF NOT EXISTS sessions (
    id_hash       BLOB PRIMARY KEY,
    user_id       INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at    TEXT NOT NULL,
    last_used_at  TEXT NOT NULL,
    logged_off_at TEXT
);
CREATE TABLE IF NOT EXISTS edi_lines (
    id        INTEGER PRIMARY KEY,
    user_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no   TEXT NOT NULL,
    posted_at TEXT NOT NULL,
    line_no   INTEGER NOT NULL,
    line_text TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS calls (
    id        INTEGER PRIMARY KEY,
    at        TEXT NOT NULL,
    operation TEXT NOT NULL,
    user_id   INTEGER REFERENCES users(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS calls_by_operation ON calls (operation);
CREATE TABLE IF NOT EXISTS articles (
    article_no  TEXT PRIMARY KEY,
    ean         TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    unit        TEXT NOT NULL DEFAULT '',
    price_cents INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS counters (
    name  TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pricat_files (
    name       TEXT PRIMARY KEY,
    file       TEXT NOT NULL UNIQUE,
    user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no    TEXT NOT NULL,
    language   TEXT NOT NULL,
    issued_at  TEXT NOT NULL,
    deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS pricat_requests (
    id       INTEGER PRIMARY KEY,
    kind     TEXT NOT NULL,
    user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    cust_no  TEXT NOT NULL,
    language TEXT NOT NULL,
    mail_to  TEXT NOT NULL DEFAULT '',
    at       TEXT NOT NULL
);
)sql";

const char* const kUserColumns =
    "id, user_name, first_name, last_name, email, mobile, fax, company_id, company_name, "
    "cust_no, language, data_privilege, customer_level, group_type, group_id, group_descr, "
    "access_level, customer_group";

// Times are kept as UTC ISO 8601 text with milliseconds, so they sort and compare as text.
QString timeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeFromText(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Creates the store file owner-only before SQLite opens it; its journal takes the same mode.
void prepareFile(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            throw EPlatformStoreError(
                QStringLiteral("Cannot create the data folder \"%1\"").arg(folder));
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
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

// One prepared statement; parameters are bound by position from 1.
class PlatformStore::Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            fail();
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        check(sqlite3_bind_text(m_stmt, ++m_param, utf8.constData(), static_cast<int>(utf8.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(const QByteArray& value) {
        check(sqlite3_bind_blob(m_stmt, ++m_param, value.constData(),
                                static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int value) {
        check(sqlite3_bind_int(m_stmt, ++m_param, value));
        return *this;
    }
    Statement& bind(std::optional<int> value) {
        if (!value) {
            check(sqlite3_bind_null(m_stmt, ++m_param));
            return *this;
        }
        return bind(*value);
    }

    // Runs to the next row; false when there is none.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            fail();
        }
        return false;
    }
    void run() { step(); }
    // Ready to run again with new parameters.
    void reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_param = 0;
    }

    QString text(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    QByteArray blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
    }
    int integer(int column) const { return sqlite3_column_int(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            fail();
        }
    }
    [[noreturn]] void fail() const {
        throw EPlatformStoreError(
            QStringLiteral("The store failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_param = 0;
};

// A write transaction, rolled back unless committed.
class PlatformStore::Transaction {
public:
    explicit Transaction(PlatformStore& store) : m_store(store) {
        m_store.execute("BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!m_committed) {
            sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        m_store.execute("COMMIT");
        m_committed = true;
    }

private:
    PlatformStore& m_store;
    bool m_committed = false;
};

namespace {

UserRecord readUser(const auto& row) {
    UserRecord user;
    int c = 0;
    user.id = row.integer(c++);
    for (QString* field :
         {&user.userName, &user.firstName, &user.lastName, &user.email, &user.mobile, &user.fax,
          &user.companyId, &user.companyName, &user.custNo, &user.language}) {
        *field = row.text(c++);
    }
    for (int* field : {&user.dataPrivilege, &user.customerLevel, &user.groupType, &user.groupId}) {
        *field = row.integer(c++);
    }
    user.groupDescr = row.text(c++);
    user.accessLevel = row.integer(c++);
    user.customerGroup = row.integer(c++);
    return user;
}

QByteArray selectUserSql(const char* where) {
    return QByteArray("SELECT ") + kUserColumns + " FROM users WHERE " + where;
}

} // namespace

PlatformStore::PlatformStore(const QString& path, Clock clock) : m_clock(std::move(clock)) {
    prepareFile(path);
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString reason = m_db != nullptr ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                               : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        throw EPlatformStoreError(
            QStringLiteral("Cannot open the store \"%1\": %2").arg(path, reason));
    }
    try {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        execute("PRAGMA foreign_keys = ON");
        // Write-ahead logging: a call's records cost no wait for the disk, and readers (other
        // kvplatform commands) never block the server.
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        createSchema();
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

PlatformStore::~PlatformStore() {
    sqlite3_close(m_db);
}

void PlatformStore::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error != nullptr ? error : "unknown error");
        sqlite3_free(error);
        throw EPlatformStoreError(QStringLiteral("The store failed: %1").arg(message));
    }
}

void PlatformStore::createSchema() {
    const std::lock_guard lock(m_mutex);
    Statement version(m_db, "PRAGMA user_version");
    version.step();
    const int found = version.integer(0);
    if (found > kSchemaVersion) {
        throw EPlatformStoreError(
            QStringLiteral("The store was written by a newer kvplatform (schema %1; this one "
                           "knows %2)")
                .arg(found)
                .arg(kSchemaVersion));
    }
    if (found == kSchemaVersion) {
        return;
    }
    // Every statement of the schema is "IF NOT EXISTS": an older store gets the new tables.
    Transaction transaction(*this);
    execute(kSchema);
    execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    transaction.commit();
}

QDateTime PlatformStore::now() const {
    return m_clock ? m_clock().toUTC() : QDateTime::currentDateTimeUtc();
}

QString PlatformStore::nowText() const {
    return timeText(now());
}

int PlatformStore::addUser(const UserRecord& user, const QString& password,
                           const QStringList& customers) {
    const PasswordHash hash = hashPassword(password);
    int id = 0;
    {
        const std::lock_guard lock(m_mutex);
        Transaction transaction(*this);
        if (findUserLocked(user.userName)) {
            throw EPlatformStoreError(
                QStringLiteral("The user \"%1\" exists already").arg(user.userName));
        }
        Statement insert(
            m_db, "INSERT INTO users (user_name, password_salt, password_hash, "
                  "password_iterations, first_name, last_name, email, mobile, fax, company_id, "
                  "company_name, cust_no, language, data_privilege, customer_level, group_type, "
                  "group_id, group_descr, access_level, customer_group) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(user.userName).bind(hash.salt).bind(hash.hash).bind(hash.iterations);
        for (const QString* field :
             {&user.firstName, &user.lastName, &user.email, &user.mobile, &user.fax,
              &user.companyId, &user.companyName, &user.custNo, &user.language}) {
            insert.bind(*field);
        }
        insert.bind(user.dataPrivilege)
            .bind(user.customerLevel)
            .bind(user.groupType)
            .bind(user.groupId)
            .bind(user.groupDescr)
            .bind(user.accessLevel)
            .bind(user.customerGroup);
        insert.run();
        id = static_cast<int>(sqlite3_last_insert_rowid(m_db));
        addCustomersLocked(id, customers);
        transaction.commit();
    }
    return id;
}

void PlatformStore::setPassword(int userId, const QString& password) {
    const PasswordHash hash = hashPassword(password);
    const std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE users SET password_salt = ?, password_hash = ?, "
                           "password_iterations = ? WHERE id = ?");
    update.bind(hash.salt).bind(hash.hash).bind(hash.iterations).bind(userId).run();
    if (sqlite3_changes(m_db) != 1) {
        throw EPlatformStoreError(QStringLiteral("There is no user with the id %1").arg(userId));
    }
}

void PlatformStore::addCustomers(int userId, const QStringList& customers) {
    const std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    addCustomersLocked(userId, customers);
    transaction.commit();
}

void PlatformStore::addCustomersLocked(int userId, const QStringList& customers) {
    for (const QString& custNo : customers) {
        Statement insert(m_db, "INSERT OR IGNORE INTO user_customers (user_id, cust_no, position) "
                               "SELECT ?, ?, COALESCE(MAX(position), 0) + 1 FROM user_customers "
                               "WHERE user_id = ?");
        insert.bind(userId).bind(custNo).bind(userId).run();
    }
}

std::optional<UserRecord> PlatformStore::findUserLocked(const QString& userName) const {
    Statement select(m_db, selectUserSql("user_name = ?").constData());
    select.bind(userName);
    if (!select.step()) {
        return std::nullopt;
    }
    return readUser(select);
}

std::optional<UserRecord> PlatformStore::findUser(const QString& userName) const {
    const std::lock_guard lock(m_mutex);
    return findUserLocked(userName);
}

std::optional<UserRecord> PlatformStore::authenticate(const QString& userName,
                                                      const QString& password) const {
    std::optional<UserRecord> user;
    PasswordHash stored;
    {
        const std::lock_guard lock(m_mutex);
        Statement select(m_db, "SELECT id, password_salt, password_hash, password_iterations "
                               "FROM users WHERE user_name = ?");
        select.bind(userName);
        if (select.step()) {
            stored = {select.blob(1), select.blob(2), select.integer(3)};
            user = findUserLocked(userName);
        }
    }
    // Hashing happens outside the lock: it is the slow part, and other calls need not wait.
    if (!user) {
        spendVerificationTime(password);
        return std::nullopt;
    }
    if (!verifyPassword(password, stored)) {
        return std::nullopt;
    }
    return user;
}

QStringList PlatformStore::customersOf(int userId) const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db,
                     "SELECT cust_no FROM user_customers WHERE user_id = ? ORDER BY position");
    select.bind(userId);
    QStringList customers;
    while (select.step()) {
        customers << select.text(0);
    }
    return customers;
}

void PlatformStore::openSession(const QString& sessionId, int userId) {
    const std::lock_guard lock(m_mutex);
    const QString at = nowText();
    Statement insert(m_db, "INSERT INTO sessions (id_hash, user_id, created_at, last_used_at) "
                           "VALUES (?, ?, ?, ?)");
    insert.bind(sha256(sessionId)).bind(userId).bind(at).bind(at).run();
}

std::optional<UserRecord> PlatformStore::useSession(const QString& sessionId,
                                                    std::chrono::minutes idleLimit) {
    const std::lock_guard lock(m_mutex);
    const QDateTime current = now();
    const QString cutoff = timeText(
        current.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    Statement select(m_db, selectUserSql("id = (SELECT user_id FROM sessions WHERE id_hash = ? "
                                         "AND logged_off_at IS NULL AND last_used_at >= ?)")
                               .constData());
    const QByteArray idHash = sha256(sessionId);
    select.bind(idHash).bind(cutoff);
    if (!select.step()) {
        return std::nullopt;
    }
    const UserRecord user = readUser(select);
    Statement touch(m_db, "UPDATE sessions SET last_used_at = ? WHERE id_hash = ?");
    touch.bind(timeText(current)).bind(idHash).run();
    return user;
}

SessionEnd PlatformStore::closeSession(const QString& sessionId, std::chrono::minutes idleLimit) {
    const std::lock_guard lock(m_mutex);
    const QDateTime current = now();
    const QString cutoff = timeText(
        current.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    const QByteArray idHash = sha256(sessionId);
    Statement select(m_db, "SELECT user_id, logged_off_at IS NULL AND last_used_at >= ? "
                           "FROM sessions WHERE id_hash = ?");
    select.bind(cutoff).bind(idHash);
    if (!select.step()) {
        return {};
    }
    const SessionEnd end{select.integer(1) != 0, select.integer(0)};
    Statement update(m_db, "UPDATE sessions SET logged_off_at = ? "
                           "WHERE id_hash = ? AND logged_off_at IS NULL");
    update.bind(timeText(current)).bind(idHash).run();
    return end;
}

void PlatformStore::addPostedLines(int userId, const QString& custNo, const QStringList& lines) {
    const std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    const QString at = nowText();
    int lineNo = 0;
    for (const QString& line : lines) {
        Statement insert(m_db, "INSERT INTO edi_lines (user_id, cust_no, posted_at, line_no, "
                               "line_text) VALUES (?, ?, ?, ?, ?)");
        insert.bind(userId).bind(custNo).bind(at).bind(++lineNo).bind(line).run();
    }
    transaction.commit();
}

std::vector<PostedLine> PlatformStore::postedLines() const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT user_id, cust_no, posted_at, line_no, line_text "
                           "FROM edi_lines ORDER BY id");
    std::vector<PostedLine> lines;
    while (select.step()) {
        lines.push_back({select.integer(0), select.text(1), timeFromText(select.text(2)),
                         select.integer(3), select.text(4)});
    }
    return lines;
}

void PlatformStore::recordCall(const QString& operation, std::optional<int> userId) {
    const std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO calls (at, operation, user_id) VALUES (?, ?, ?)");
    insert.bind(nowText()).bind(operation).bind(userId).run();
}

std::vector<CallRecord> PlatformStore::calls() const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT at, operation, user_id FROM calls ORDER BY id");
    std::vector<CallRecord> calls;
    while (select.step()) {
        calls.push_back({timeFromText(select.text(0)), select.text(1),
                         select.isNull(2) ? std::nullopt : std::optional<int>(select.integer(2))});
    }
    return calls;
}

int PlatformStore::countCalls(const QString& operation) const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT COUNT(*) FROM calls WHERE operation = ?");
    select.bind(operation);
    select.step();
    return select.integer(0);
}

void PlatformStore::addArticles(const std::vector<Article>& articles) {
    const std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    Statement insert(m_db, "INSERT OR REPLACE INTO articles (article_no, ean, description, unit, "
                           "price_cents) VALUES (?, ?, ?, ?, ?)");
    for (const Article& article : articles) {
        insert.bind(article.articleNo)
            .bind(article.ean)
            .bind(article.description)
            .bind(article.unit)
            .bind(article.priceCents)
            .run();
        insert.reset();
    }
    execute("INSERT INTO counters (name, value) VALUES ('articles', 1) "
            "ON CONFLICT (name) DO UPDATE SET value = value + 1");
    transaction.commit();
}

int PlatformStore::articlesRevision() const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT value FROM counters WHERE name = 'articles'");
    return select.step() ? select.integer(0) : 0;
}

void PlatformStore::forEachArticle(const std::function<void(const Article&)>& visit) const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT article_no, ean, description, unit, price_cents "
                           "FROM articles ORDER BY article_no");
    Article article;
    while (select.step()) {
        article.articleNo = select.text(0);
        article.ean = select.text(1);
        article.description = select.text(2);
        article.unit = select.text(3);
        article.priceCents = select.integer(4);
        visit(article);
    }
}

void PlatformStore::addPriCatFile(const PriCatFileRecord& record) {
    const std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO pricat_files (name, file, user_id, cust_no, language, "
                           "issued_at) VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(record.name)
        .bind(record.file)
        .bind(record.userId)
        .bind(record.custNo)
        .bind(record.language)
        .bind(nowText())
        .run();
}

std::optional<PriCatFileRecord> PlatformStore::findPriCatFile(const char* column,
                                                              const QString& value) const {
    const std::lock_guard lock(m_mutex);
    const QByteArray sql = QByteArray("SELECT name, file, user_id, cust_no, language, "
                                      "deleted_at IS NOT NULL FROM pricat_files WHERE ") +
                           column + " = ?";
    Statement select(m_db, sql.constData());
    select.bind(value);
    if (!select.step()) {
        return std::nullopt;
    }
    return PriCatFileRecord{select.text(0), select.text(1), select.integer(2),
                            select.text(3), select.text(4), select.integer(5) != 0};
}

std::optional<PriCatFileRecord> PlatformStore::priCatFileNamed(const QString& name) const {
    return findPriCatFile("name", name);
}

std::optional<PriCatFileRecord> PlatformStore::priCatFileStoredAs(const QString& file) const {
    return findPriCatFile("file", file);
}

void PlatformStore::markPriCatFileDeleted(const QString& name) {
    const std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE pricat_files SET deleted_at = ? WHERE name = ?");
    update.bind(nowText()).bind(name).run();
}

void PlatformStore::addPriCatRequest(const PriCatRequestRecord& request) {
    const std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO pricat_requests (kind, user_id, cust_no, language, "
                           "mail_to, at) VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(request.kind)
        .bind(request.userId)
        .bind(request.custNo)
        .bind(request.language)
        .bind(request.mailTo)
        .bind(nowText())
        .run();
}

std::vector<PriCatRequestRecord> PlatformStore::priCatRequests() const {
    const std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT kind, user_id, cust_no, language, mail_to "
                           "FROM pricat_requests ORDER BY id");
    std::vector<PriCatRequestRecord> requests;
    while (select.step()) {
        requests.push_back(
            {select.text(0), select.integer(1), select.text(2), select.text(3), select.text(4)});
    }
    return requests;
}

} // namespace kv::platform

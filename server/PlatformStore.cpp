/*
 * Keeps users, sessions, posted lines, the call log, articles and pricat files in one SQLite
 * connection that several threads share. m_mutex guards that connection, and helpers whose names
 * end in Locked expect their caller to hold it. Session uses and call records take another path:
 * queueWrite gathers them in a batch under m_batchMutex, and a single writer thread commits the
 * batch as one transaction, then reports the outcome to those who wait or left a callback. No
 * thread may wait for a batch while it holds m_mutex, because the writer needs that mutex to
 * finish.
 */
#include "PlatformStore.h"

#include "server/DeferredWrites.h"
#include "server/PasswordHash.h"
#include "server/StoreSchema.h"

#include <algorithm>
#include <string_view>

namespace kv::platform {

namespace {

// readUser takes these by position, so a column added or moved here must move there too.
// kUserColumnCount counts the commas: 17 of them give 18 columns, so the first column a query adds
// after these has index 18.
constexpr char kUserColumns[] =
    "id, user_name, first_name, last_name, email, mobile, fax, company_id, company_name, "
    "cust_no, language, data_privilege, customer_level, group_type, group_id, group_descr, "
    "access_level, customer_group";
// Where the columns a query selects after the user's start.
constexpr int kUserColumnCount =
    static_cast<int>(std::ranges::count(std::string_view(kUserColumns), ',')) + 1;

// Times are kept as UTC ISO 8601 text with milliseconds, so they sort and compare as text.
QString timeText(const QDateTime& time) {
    // The conversion to UTC comes first because text with differing offsets would not sort by
    // time. All values then have one shape, such as "2024-09-01T12:34:56.789Z".
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The inverse of timeText; the "Z" at the end makes the result a UTC time again.
QDateTime timeFromText(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Expects the row to begin with kUserColumns in their order: the id, ten texts, four integers, one
// text and two integers, 18 in all. The running index c ties each field to its column, so the
// order of the two field lists matters.
UserRecord readUser(const SqliteStatement& row) {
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

// By customer through its index; the start is compared as text, with no pattern characters.
constexpr char kPostedLinesOfSql[] = "SELECT line_text FROM edi_lines WHERE cust_no = ?1 "
                                     "AND substr(line_text, 1, length(?2)) = ?2 ORDER BY id";

// where goes into the statement as it is, so it must be fixed SQL text; values belong in its
// placeholders.
QByteArray selectUserSql(const char* where) {
    return QByteArray("SELECT ") + kUserColumns + " FROM users WHERE " + where;
}

} // namespace

// The clock is called both with and without a lock held, so one that is passed in must bear calls
// from several threads at once.
PlatformStore::PlatformStore(const QString& path, Clock clock)
    : m_db(path), m_clock(std::move(clock)) {
    // The schema is brought up to date before the writer thread exists, so m_db needs no lock here
    // and the writer finds the tables it expects.
    migrateToCurrentSchema(m_db);
    m_writer = std::thread([this] { writeBatches(); });
}

PlatformStore::~PlatformStore() {
    {
        // Setting the flag under the mutex the writer waits with keeps the wake-up from slipping
        // in between its check and its wait.
        const std::lock_guard lock(m_batchMutex);
        m_closing = true;
    }
    m_batchQueued.notify_one();
    m_writer.join(); // after writing what is queued
}

// Without a clock of its own the store uses the system time; either way the result is UTC.
QDateTime PlatformStore::now() const {
    return m_clock ? m_clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// work runs with m_mutex held for its whole length. It must not make a call that waits for the
// writer, such as recordCall on a thread without deferred writes: the writer needs the same mutex,
// so neither would go on.
void PlatformStore::withDatabase(const std::function<void(SqliteDatabase&)>& work) const {
    const std::lock_guard lock(m_mutex);
    work(m_db);
}

QString PlatformStore::nowText() const {
    return timeText(now());
}

int PlatformStore::addUser(const UserRecord& user, const QString& password,
                           const QStringList& customers) {
    // Hashing is slow, so it is done before the lock is taken and other calls can use the database
    // meanwhile.
    const PasswordHash hash = hashPassword(password);
    const std::lock_guard lock(m_mutex);
    SqliteTransaction transaction(m_db);
    const int id = addUserLocked(user, hash, customers);
    transaction.commit();
    return id;
}

// Hashes once for the whole list, so all these users get the same salt and hash and a long list
// costs no more hashing than one user. The commit comes after the last user, so a name that exists
// already, or comes twice in the list, throws before anything is committed.
void PlatformStore::addUsersSharingPassword(
    const std::vector<std::pair<UserRecord, QStringList>>& users, const QString& password) {
    const PasswordHash hash = hashPassword(password);
    const std::lock_guard lock(m_mutex);
    SqliteTransaction transaction(m_db);
    for (const auto& [user, customers] : users) {
        addUserLocked(user, hash, customers);
    }
    transaction.commit();
}

int PlatformStore::addUserLocked(const UserRecord& user, const PasswordHash& hash,
                                 const QStringList& customers) {
    // The check and the insert run under one hold of m_mutex, so no other thread can add the same
    // name through this store in between. It also sees users inserted earlier in the same
    // transaction.
    if (findUserLocked(user.userName)) {
        throw EPlatformStoreError(
            QStringLiteral("The user \"%1\" exists already").arg(user.userName));
    }
    SqliteStatement insert(
        m_db, "INSERT INTO users (user_name, password_salt, password_hash, "
              "password_iterations, first_name, last_name, email, mobile, fax, company_id, "
              "company_name, cust_no, language, data_privilege, customer_level, group_type, "
              "group_id, group_descr, access_level, customer_group) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The binds fill the placeholders from left to right, so they must follow the column list
    // above: name and three password values, nine texts, then seven values from dataPrivilege to
    // customerGroup, 20 in all.
    insert.bind(user.userName).bind(hash.salt).bind(hash.hash).bind(hash.iterations);
    for (const QString* field :
         {&user.firstName, &user.lastName, &user.email, &user.mobile, &user.fax, &user.companyId,
          &user.companyName, &user.custNo, &user.language}) {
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
    // Must be read before the customers are added, since their inserts would change the last id.
    const int id = static_cast<int>(m_db.lastInsertId());
    addCustomersLocked(id, customers);
    return id;
}

void PlatformStore::setPassword(int userId, const QString& password) {
    const PasswordHash hash = hashPassword(password);
    const std::lock_guard lock(m_mutex);
    SqliteStatement update(m_db, "UPDATE users SET password_salt = ?, password_hash = ?, "
                                 "password_iterations = ? WHERE id = ?");
    update.bind(hash.salt).bind(hash.hash).bind(hash.iterations).bind(userId).run();
    // An update that matches no row is not an error to SQLite; the count of changed rows is what
    // shows an unknown id. It is read under the same lock, before another statement can change it.
    if (m_db.changes() != 1) {
        throw EPlatformStoreError(QStringLiteral("There is no user with the id %1").arg(userId));
    }
}

void PlatformStore::addCustomers(int userId, const QStringList& customers) {
    const std::lock_guard lock(m_mutex);
    SqliteTransaction transaction(m_db);
    addCustomersLocked(userId, customers);
    transaction.commit();
}

// Appends the customers after those the user has, in list order. MAX gives one row even when the
// user has none, so the first position is 1; with positions 1 and 2 taken the next is 3. A row
// that clashes with an existing one is skipped and uses up no position.
void PlatformStore::addCustomersLocked(int userId, const QStringList& customers) {
    SqliteStatement insert(m_db,
                           "INSERT OR IGNORE INTO user_customers (user_id, cust_no, position) "
                           "SELECT ?, ?, COALESCE(MAX(position), 0) + 1 FROM user_customers "
                           "WHERE user_id = ?");
    for (const QString& custNo : customers) {
        // The user id is bound twice, once for the new row and once for the search for the highest
        // position. The reset makes the statement ready for the next customer.
        insert.bind(userId).bind(custNo).bind(userId).run();
        insert.reset();
    }
}

// Works on the open connection without locking, so that addUserLocked can call it inside its own
// lock and transaction.
std::optional<UserRecord> PlatformStore::findUserLocked(const QString& userName) const {
    SqliteStatement select(m_db, selectUserSql("user_name = ?").constData());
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
    // Both are filled under the lock and used after it: the password check needs no database. The
    // statement is declared after the lock guard and so is finished before the mutex is released.
    std::optional<UserRecord> user;
    PasswordHash stored;
    {
        const std::lock_guard lock(m_mutex);
        const QByteArray sql = QByteArray("SELECT ") + kUserColumns +
                               ", password_salt, password_hash, password_iterations "
                               "FROM users WHERE user_name = ?";
        SqliteStatement select(m_db, sql.constData());
        select.bind(userName);
        if (select.step()) {
            user = readUser(select);
            // Salt, hash and iterations come right after the user's columns, at indexes 18, 19 and
            // 20.
            stored = {select.blob(kUserColumnCount), select.blob(kUserColumnCount + 1),
                      select.integer(kUserColumnCount + 2)};
        }
    }
    // Hashing happens outside the lock: it is the slow part, and other calls need not wait.
    if (!user) {
        // An unknown name gives the same empty result as a wrong password, and the call spends
        // time on the password here too, so that a quick answer does not give away which names
        // exist.
        spendVerificationTime(password);
        return std::nullopt;
    }
    if (!verifyPassword(password, stored)) {
        return std::nullopt;
    }
    return user;
}

// Gives the customers in the order they were added, which position records; an unknown user gives
// an empty list.
QStringList PlatformStore::customersOf(int userId) const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(
        m_db, "SELECT cust_no FROM user_customers WHERE user_id = ? ORDER BY position");
    select.bind(userId);
    QStringList customers;
    while (select.step()) {
        customers << select.text(0);
    }
    return customers;
}

bool PlatformStore::hasCustomer(int userId, const QString& custNo) const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT 1 FROM user_customers WHERE user_id = ? AND cust_no = ?");
    select.bind(userId).bind(custNo);
    // The row's content does not matter: that there is one is the answer.
    return select.step();
}

// Stores a SHA-256 of the session id and not the id itself, so useSession and closeSession must
// hash what they are given before they look it up. The first use counts as the moment of opening.
void PlatformStore::openSession(const QString& sessionId, int userId) {
    const std::lock_guard lock(m_mutex);
    const QString at = nowText();
    SqliteStatement insert(m_db,
                           "INSERT INTO sessions (id_hash, user_id, created_at, last_used_at) "
                           "VALUES (?, ?, ?, ?)");
    insert.bind(sha256(sessionId)).bind(userId).bind(at).bind(at).run();
}

// Finds the user of a session that is neither logged off nor idle beyond the limit, and otherwise
// gives nothing, without saying which it was. With a limit of 20 minutes at 12:00 the cutoff is
// 11:40, and a last use at exactly 11:40 still counts.
std::optional<UserRecord> PlatformStore::useSession(const QString& sessionId,
                                                    std::chrono::minutes idleLimit) {
    const QDateTime current = now();
    const QString cutoff = timeText(
        current.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    const QByteArray idHash = sha256(sessionId);
    UserRecord user;
    bool touch = false;
    {
        const std::lock_guard lock(m_mutex);
        // One statement for the session and its user: this runs on nearly every call.
        static const QByteArray sql =
            QByteArray("SELECT ") + kUserColumns +
            ", s.last_used_at FROM sessions s JOIN users ON users.id = s.user_id "
            "WHERE s.id_hash = ? AND s.logged_off_at IS NULL AND s.last_used_at >= ?";
        // The user's columns stand unqualified in the join, so a column of the same name in
        // sessions would make the statement ambiguous.
        SqliteStatement session(m_db, sql.constData());
        session.bind(idHash).bind(cutoff);
        if (!session.step()) {
            return std::nullopt;
        }
        user = readUser(session);
        // Agents poll every few seconds: the last use is written only once it is a twentieth
        // of the idle limit old (30 s at most), which saves a write on most calls and lets a
        // session expire that much early at worst.
        const qint64 touchEvery =
            std::min<qint64>(30'000, std::chrono::milliseconds(idleLimit).count() / 20);
        // A limit of 5 minutes gives 300,000 ms / 20 = 15 s; one of 20 minutes would give 60 s and
        // is held to 30 s.
        touch = timeFromText(session.text(kUserColumnCount)).msecsTo(current) >= touchEvery;
    }
    // Queued only after the block above has released m_mutex: queueWrite may wait for the writer,
    // which needs that mutex to write the batch. Capturing by reference is fine, as the function
    // runs before queueWrite returns.
    if (touch) {
        queueWrite([&](WriteBatch& batch) {
            batch.sessionUses.push_back({idHash, timeText(current)});
        });
    }
    return user;
}

// Logs the session off and tells whether it was still usable until now, and whose it was. An
// unknown id gives an empty SessionEnd; an expired or already closed session gives its user with
// false. Reading and updating under one lock lets only one of two simultaneous calls see the
// session as open.
SessionEnd PlatformStore::closeSession(const QString& sessionId, std::chrono::minutes idleLimit) {
    const std::lock_guard lock(m_mutex);
    const QDateTime current = now();
    const QString cutoff = timeText(
        current.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count()));
    const QByteArray idHash = sha256(sessionId);
    SqliteStatement select(m_db, "SELECT user_id, logged_off_at IS NULL AND last_used_at >= ? "
                                 "FROM sessions WHERE id_hash = ?");
    // The cutoff is bound first because its placeholder stands in the select list, before the one
    // for the id.
    select.bind(cutoff).bind(idHash);
    if (!select.step()) {
        return {};
    }
    const SessionEnd end{select.integer(1) != 0, select.integer(0)};
    SqliteStatement update(m_db, "UPDATE sessions SET logged_off_at = ? "
                                 "WHERE id_hash = ? AND logged_off_at IS NULL");
    // Only a session without a log-off time is changed, so closing it again keeps the first time.
    update.bind(timeText(current)).bind(idHash).run();
    return end;
}

// Writes the lines of one call as a unit: they share one time, are numbered from 1 anew for each
// call, and are committed only after the last is inserted.
void PlatformStore::addPostedLines(int userId, const QString& custNo, const QStringList& lines) {
    const std::lock_guard lock(m_mutex);
    SqliteTransaction transaction(m_db);
    const QString at = nowText();
    SqliteStatement insert(m_db, "INSERT INTO edi_lines (user_id, cust_no, posted_at, line_no, "
                                 "line_text) VALUES (?, ?, ?, ?, ?)");
    int lineNo = 0;
    for (const QString& line : lines) {
        insert.bind(userId).bind(custNo).bind(at).bind(++lineNo).bind(line).run();
        insert.reset();
    }
    transaction.commit();
}

std::vector<PostedLine> PlatformStore::postedLines() const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT user_id, cust_no, posted_at, line_no, line_text "
                                 "FROM edi_lines ORDER BY id");
    std::vector<PostedLine> lines;
    while (select.step()) {
        lines.push_back({select.integer(0), select.text(1), timeFromText(select.text(2)),
                         select.integer(3), select.text(4)});
    }
    return lines;
}

// Gives the customer's lines that begin with start, oldest first. A start of "A%" finds only lines
// that really begin with those two characters, where LIKE would take the "%" as a wildcard.
QStringList PlatformStore::postedLinesOf(const QString& custNo, const QString& start) const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, kPostedLinesOfSql);
    select.bind(custNo).bind(start);
    QStringList lines;
    while (select.step()) {
        lines << select.text(0);
    }
    return lines;
}

// Uses the same SQL constant as postedLinesOf, so the plan shown is that of the query which is
// really run.
QStringList PlatformStore::postedLinesOfPlan() const {
    const std::lock_guard lock(m_mutex);
    return m_db.queryPlan(kPostedLinesOfSql);
}

const QString PlatformStore::kUnknownOperation = QStringLiteral("(unknown)");

// Cuts the operation name to a fixed length before it is stored. A call without a user is not kept
// as a row of its own but counted by minute in writeBatchLocked.
void PlatformStore::recordCall(const QString& operation, std::optional<int> userId) {
    queueWrite([&](WriteBatch& batch) {
        // Timed in the order of the batch, so that times follow the order of the ids.
        batch.calls.push_back({nowText(), operation.left(kMaxOperationLength), userId});
    });
}

// Adds to the open batch, or opens one. A thread with deferred writes leaves a callback and
// returns at once, so it learns of a failure through that callback; any other thread blocks until
// the batch is written and gets the writer's exception thrown here. add runs under m_batchMutex,
// so it should be short.
void PlatformStore::queueWrite(const std::function<void(WriteBatch&)>& add) {
    DeferredWrites* deferred = DeferredWrites::onThisThread();
    std::unique_lock lock(m_batchMutex);
    const bool opening = !m_openBatch;
    if (opening) {
        m_openBatch = std::make_shared<WriteBatch>();
        m_openBatch->opened = std::chrono::steady_clock::now();
    }
    // An own reference keeps the batch alive for this caller after the writer has taken it out of
    // m_openBatch.
    const std::shared_ptr<WriteBatch> batch = m_openBatch;
    add(*batch);
    if (deferred != nullptr) {
        batch->whenWritten.push_back(deferred->take());
        // Only the call that opens the batch needs to wake the writer; later ones join a batch
        // whose gathering time is already running.
        if (opening) {
            m_batchQueued.notify_one();
        }
        return;
    }
    // Ends the gathering early, since somebody now stands still until the batch is written.
    batch->waitedFor = true;
    m_batchQueued.notify_one();
    m_batchWritten.wait(lock, [&] { return batch->written; });
    if (batch->failure) {
        std::rethrow_exception(batch->failure);
    }
}

// The writer thread's loop: wait for a batch, let it gather, take it, write it, report. On closing
// it skips the gathering but writes an open batch first, and returns only once it finds none.
void PlatformStore::writeBatches() {
    std::unique_lock lock(m_batchMutex);
    for (;;) {
        m_batchQueued.wait(lock, [&] { return m_openBatch || m_closing; });
        if (!m_openBatch) {
            return;
        }
        // What nobody waits for is gathered a little: one transaction then carries many.
        m_batchQueued.wait_until(lock, m_openBatch->opened + kWriteGathering,
                                 [&] { return m_openBatch->waitedFor || m_closing; });
        // Taking the batch while the lock is held closes it to further additions. Calls that
        // arrive during the write open a new one, which the next round picks up.
        const std::shared_ptr<WriteBatch> batch = std::move(m_openBatch);
        m_openBatch.reset();
        lock.unlock();
        try {
            const std::lock_guard store(m_mutex);
            writeBatchLocked(*batch);
        } catch (...) {
            // A failure belongs to the whole batch, as its entries share one transaction: each
            // caller in it gets the same exception, and the thread goes on with the next batch.
            batch->failure = std::current_exception();
        }
        // The callbacks run with neither mutex held, so they may read from the store. They must
        // not throw, because an exception leaving this thread ends the process, nor wait for a
        // queued write, which only this thread could carry out.
        for (const auto& done : batch->whenWritten) {
            done(batch->failure);
        }
        lock.lock();
        // Set under the lock and after failure is stored, so a waiter that sees written can read
        // failure. All waiters are woken because many may share the batch.
        batch->written = true;
        m_batchWritten.notify_all();
    }
}

void PlatformStore::writeBatchLocked(const WriteBatch& batch) {
    SqliteTransaction transaction(m_db);
    SqliteStatement touch(m_db, "UPDATE sessions SET last_used_at = ?1 "
                                "WHERE id_hash = ?2 AND last_used_at < ?1");
    // The last use only moves forward: if uses at 12:00:05 and 12:00:03 arrive in that order, the
    // second changes nothing.
    for (const SessionUse& use : batch.sessionUses) {
        touch.bind(use.at).bind(use.idHash).run();
        touch.reset();
    }
    SqliteStatement insert(m_db, "INSERT INTO calls (at, operation, user_id) VALUES (?, ?, ?)");
    // "2024-09-01T12:34": one row per minute and operation, whatever the caller sends.
    SqliteStatement count(m_db,
                          "INSERT INTO calls (at, operation, anonymous_minute) "
                          "VALUES (?, ?, ?) "
                          "ON CONFLICT (anonymous_minute, operation) "
                          "WHERE anonymous_minute IS NOT NULL DO UPDATE SET times = times + 1");
    for (const PendingCall& call : batch.calls) {
        if (call.userId) {
            insert.bind(call.at).bind(call.operation).bind(*call.userId).run();
            insert.reset();
        } else {
            // The first 16 characters of the time are the key for the minute. A second anonymous
            // call of the same operation in that minute adds one to times, and the row keeps the
            // time of the first.
            count.bind(call.at).bind(call.operation).bind(call.at.left(16)).run();
            count.reset();
        }
    }
    transaction.commit();
}

std::vector<CallRecord> PlatformStore::calls() const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT at, operation, user_id, times FROM calls ORDER BY id");
    std::vector<CallRecord> calls;
    while (select.step()) {
        // Rows of anonymous calls have no user id and may stand for several calls, which the last
        // value tells.
        calls.push_back({timeFromText(select.text(0)), select.text(1),
                         select.isNull(2) ? std::nullopt : std::optional<int>(select.integer(2)),
                         select.integer(3)});
    }
    return calls;
}

int PlatformStore::countCalls(const QString& operation) const {
    const std::lock_guard lock(m_mutex);
    // Sums times instead of counting rows, because an anonymous row may stand for many calls.
    // Without a match SUM is null and COALESCE makes it 0, so there is always a row to read.
    SqliteStatement select(m_db, "SELECT COALESCE(SUM(times), 0) FROM calls WHERE operation = ?");
    select.bind(operation);
    select.step();
    return select.integer(0);
}

// Removes at most limit rows, oldest first, so a large clean-up can be split and other calls get
// the lock in between. Rows and calls are told apart: three rows with times 1, 1 and 5 give 3 rows
// and 7 calls.
CallsRemoved PlatformStore::removeCallsBefore(const QDateTime& cutoff, int limit) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement remove(m_db, "DELETE FROM calls WHERE id IN "
                                 "(SELECT id FROM calls WHERE at < ? ORDER BY at LIMIT ?) "
                                 "RETURNING times");
    remove.bind(timeText(cutoff)).bind(limit);
    CallsRemoved removed;
    while (remove.step()) {
        ++removed.rows;
        removed.calls += remove.integer(0);
    }
    return removed;
}

// Goes by the last use alone, whether or not the session was logged off, and returns how many
// went; fewer than limit means none that old is left.
int PlatformStore::removeSessionsUsedBefore(const QDateTime& cutoff, int limit) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement remove(m_db, "DELETE FROM sessions WHERE rowid IN (SELECT rowid FROM sessions "
                                 "WHERE last_used_at < ? ORDER BY last_used_at LIMIT ?)");
    remove.bind(timeText(cutoff)).bind(limit).run();
    return m_db.changes();
}

// Oldest first, and including files already marked as deleted, which carry that mark in the
// record.
std::vector<PriCatFileRecord> PlatformStore::priCatFilesIssuedBefore(const QDateTime& cutoff,
                                                                     int limit) const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT name, file, user_id, cust_no, language, "
                                 "deleted_at IS NOT NULL FROM pricat_files WHERE issued_at < ? "
                                 "ORDER BY issued_at LIMIT ?");
    select.bind(timeText(cutoff)).bind(limit);
    std::vector<PriCatFileRecord> files;
    while (select.step()) {
        files.push_back({select.text(0), select.text(1), select.integer(2), select.text(3),
                         select.text(4), select.integer(5) != 0});
    }
    return files;
}

// Drops the row for good, where markPriCatFileDeleted keeps it. It touches only the table, and a
// name that is not there is no error.
void PlatformStore::removePriCatFile(const QString& name) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement(m_db, "DELETE FROM pricat_files WHERE name = ?").bind(name).run();
}

void PlatformStore::addArticles(const std::vector<Article>& articles) {
    const std::lock_guard lock(m_mutex);
    SqliteTransaction transaction(m_db);
    SqliteStatement insert(m_db,
                           "INSERT OR REPLACE INTO articles (article_no, ean, description, unit, "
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
    // The revision rises in the same transaction as the articles, so a reader never sees new
    // articles under the old number. It rises with each call, even when the articles are
    // unchanged.
    m_db.execute("INSERT INTO counters (name, value) VALUES ('articles', 1) "
                 "ON CONFLICT (name) DO UPDATE SET value = value + 1");
    transaction.commit();
}

int PlatformStore::articlesRevision() const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT value FROM counters WHERE name = 'articles'");
    // 0 stands for a store to which no articles were ever added; the first addArticles makes it 1.
    return select.step() ? select.integer(0) : 0;
}

// Hands over one article at a time, so the whole table never has to fit in memory. m_mutex is held
// throughout, so a slow visit holds up the store's other calls, the writer included. The same
// Article is refilled for each row: visit must copy what it wants to keep.
void PlatformStore::forEachArticle(const std::function<void(const Article&)>& visit) const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT article_no, ean, description, unit, price_cents "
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

// The time of issue comes from the store's clock, and a deleted mark in the record is not stored.
void PlatformStore::addPriCatFile(const PriCatFileRecord& record) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement insert(m_db,
                           "INSERT INTO pricat_files (name, file, user_id, cust_no, language, "
                           "issued_at) VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(record.name)
        .bind(record.file)
        .bind(record.userId)
        .bind(record.custNo)
        .bind(record.language)
        .bind(nowText())
        .run();
}

// where becomes part of the statement, so it must be fixed text with exactly one placeholder,
// which key fills. Files marked as deleted are found too; the caller has to look at the mark.
std::optional<PriCatFileRecord> PlatformStore::findPriCatFile(const char* where,
                                                              const QString& key) const {
    const std::lock_guard lock(m_mutex);
    const QByteArray sql = QByteArray("SELECT name, file, user_id, cust_no, language, "
                                      "deleted_at IS NOT NULL FROM pricat_files WHERE ") +
                           where;
    SqliteStatement select(m_db, sql.constData());
    select.bind(key);
    if (!select.step()) {
        return std::nullopt;
    }
    return PriCatFileRecord{select.text(0), select.text(1), select.integer(2),
                            select.text(3), select.text(4), select.integer(5) != 0};
}

std::optional<PriCatFileRecord> PlatformStore::priCatFileNamed(const QString& name) const {
    return findPriCatFile("name = ?", name);
}

std::optional<PriCatFileRecord> PlatformStore::priCatFileStoredAs(const QString& file) const {
    return findPriCatFile("file = ?", file);
}

// Keeps the row, so the file's name can still be looked up; marking it again replaces the time.
void PlatformStore::markPriCatFileDeleted(const QString& name) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement update(m_db, "UPDATE pricat_files SET deleted_at = ? WHERE name = ?");
    update.bind(nowText()).bind(name).run();
}

void PlatformStore::addPriCatRequest(const PriCatRequestRecord& request) {
    const std::lock_guard lock(m_mutex);
    SqliteStatement insert(m_db, "INSERT INTO pricat_requests (kind, user_id, cust_no, language, "
                                 "mail_to, at) VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(request.kind)
        .bind(request.userId)
        .bind(request.custNo)
        .bind(request.language)
        .bind(request.mailTo)
        .bind(nowText())
        .run();
}

// Gives the requests in the order they were added, without the time stored for each.
std::vector<PriCatRequestRecord> PlatformStore::priCatRequests() const {
    const std::lock_guard lock(m_mutex);
    SqliteStatement select(m_db, "SELECT kind, user_id, cust_no, language, mail_to "
                                 "FROM pricat_requests ORDER BY id");
    std::vector<PriCatRequestRecord> requests;
    while (select.step()) {
        requests.push_back(
            {select.text(0), select.integer(1), select.text(2), select.text(3), select.text(4)});
    }
    return requests;
}

} // namespace kv::platform

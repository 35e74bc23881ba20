#pragma once

#include "server/PasswordHash.h"
#include "server/SqliteDatabase.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kv::platform {

// A platform user as the store keeps it, without the password. The integers the platform
// leaves unset are -1, as the session record carries them.
struct UserRecord {
    int id = 0;
    QString userName;
    QString firstName;
    QString lastName;
    QString email;
    QString mobile;
    QString fax;
    QString companyId;
    QString companyName;
    QString custNo;
    QString language;
    int dataPrivilege = -1;
    int customerLevel = -1;
    int groupType = -1;
    int groupId = -1;
    QString groupDescr;
    int accessLevel = -1;
    int customerGroup = -1;
};

// One recorded service call; without a user, the calls of one operation in one minute.
struct CallRecord {
    QDateTime at; // of the first call it stands for
    QString operation;
    std::optional<int> userId; // the authenticated user, if any
    int times = 1;             // how many calls it stands for
};

// What one batch of housekeeping took off the recorded calls.
struct CallsRemoved {
    int rows = 0;
    int calls = 0; // the calls those rows stood for
};

// One line of a posted EDI order file, as stored.
struct PostedLine {
    int userId = 0;
    QString custNo;
    QDateTime postedAt;
    int lineNo = 0; // counts from 1 per post
    QString text;
};

// One article of the platform's catalogue.
struct Article {
    QString articleNo;
    QString ean;
    QString description;
    QString unit;
    int priceCents = 0;
};

// A catalogue file handed out for download: name is the last segment of its address as
// issued, file the name it is stored under.
struct PriCatFileRecord {
    QString name;
    QString file;
    int userId = 0;
    QString custNo;
    QString language;
    bool deleted = false;
};

// A catalogue ordered by mail ("order") or for the outside catalogue service ("fena").
struct PriCatRequestRecord {
    QString kind;
    int userId = 0;
    QString custNo;
    QString language;
    QString mailTo;
};

// The end of a session: whether it was open, and whose it was when it is known.
struct SessionEnd {
    bool wasOpen = false;
    std::optional<int> userId;
};

// The platform's SQLite store: users and their customers, sessions, posted orders, articles,
// catalogue files and requests, and a record of calls. Safe to use from several threads; the file
// is readable by its owner only, and every value reaches SQL as a bound parameter.
//
//   PlatformStore store(dir + "/platform.db");
//   store.addUser(user, password, {"100001"});
//   std::optional<UserRecord> who = store.authenticate(name, password);
class PlatformStore {
public:
    using Clock = std::function<QDateTime()>;

    // Opens the store at path, creating it (and its folder, mode 0700) when missing. clock
    // gives the current time (UTC); empty means the system clock.
    explicit PlatformStore(const QString& path, Clock clock = {});
    ~PlatformStore();
    PlatformStore(const PlatformStore&) = delete;
    PlatformStore& operator=(const PlatformStore&) = delete;

    // The store's current time.
    QDateTime now() const;

    // Adds user (its id is ignored) with a hashed password and the customers; returns its id.
    // Throws EPlatformStoreError when the name is taken (letter case aside).
    int addUser(const UserRecord& user, const QString& password, const QStringList& customers);
    // Adds many users with their customers in one go, all with password and one hash of it (so
    // one salt): for generated load-test users only, whose passwords are the same anyway.
    void addUsersSharingPassword(const std::vector<std::pair<UserRecord, QStringList>>& users,
                                 const QString& password);
    // Replaces the user's password hash, with a new salt.
    void setPassword(int userId, const QString& password);
    // Adds customers to the user, after the ones it has; known ones are kept where they are.
    void addCustomers(int userId, const QStringList& customers);
    // The user named userName (letter case aside).
    std::optional<UserRecord> findUser(const QString& userName) const;
    // The user when password is right. Takes as long for an unknown user as for a known one.
    std::optional<UserRecord> authenticate(const QString& userName, const QString& password) const;
    // The user's customer numbers in the order they were added.
    QStringList customersOf(int userId) const;
    // Whether custNo is one of the user's customers.
    bool hasCustomer(int userId, const QString& custNo) const;

    // Opens a session for userId; only a hash of sessionId is kept.
    void openSession(const QString& sessionId, int userId);
    // The session's user when the session is open and was used within idleLimit; the use
    // counts, so the session stays open idleLimit longer.
    std::optional<UserRecord> useSession(const QString& sessionId, std::chrono::minutes idleLimit);
    // Marks the session logged off.
    SessionEnd closeSession(const QString& sessionId, std::chrono::minutes idleLimit);

    // Keeps the lines of an order file posted by userId for custNo.
    void addPostedLines(int userId, const QString& custNo, const QStringList& lines);
    // Every posted line, oldest first.
    std::vector<PostedLine> postedLines() const;
    // The text of the lines posted for custNo that start with start, oldest first.
    QStringList postedLinesOf(const QString& custNo, const QString& start) const;
    // The steps of SQLite's plan for postedLinesOf, to show which rows it reads.
    QStringList postedLinesOfPlan() const;

    // Adds articles, replacing those with the same number, and counts a new revision.
    void addArticles(const std::vector<Article>& articles);
    // Changes whenever articles change; 0 before the first.
    int articlesRevision() const;
    // Calls visit for every article in the order of their numbers. Other calls wait meanwhile.
    void forEachArticle(const std::function<void(const Article&)>& visit) const;

    void addPriCatFile(const PriCatFileRecord& record);
    std::optional<PriCatFileRecord> priCatFileNamed(const QString& name) const;
    std::optional<PriCatFileRecord> priCatFileStoredAs(const QString& file) const;
    void markPriCatFileDeleted(const QString& name);
    void addPriCatRequest(const PriCatRequestRecord& request);
    // Every catalogue request, oldest first.
    std::vector<PriCatRequestRecord> priCatRequests() const;

    // The name calls of an operation the service does not know are recorded under.
    static const QString kUnknownOperation;
    // The longest operation name a record keeps; longer ones are cut.
    static constexpr int kMaxOperationLength = 64;

    // Records a call of operation made by userId; it is in the file when this returns, or, on
    // a thread with DeferredWrites, when those hear it is done. The calls of nobody known are
    // counted per minute and operation in one record, so callers without a session add at most
    // one row per operation name and minute. One thread writes the calls, with the sessions'
    // last uses, many in each transaction: those nobody waits for are gathered for up to
    // kWriteGathering first.
    void recordCall(const QString& operation, std::optional<int> userId);
    static constexpr std::chrono::milliseconds kWriteGathering{2};
    // Every recorded call, oldest first.
    std::vector<CallRecord> calls() const;
    // How many calls of operation were recorded.
    int countCalls(const QString& operation) const;

    // Housekeeping: each removes at most limit rows, oldest first, and returns how many went, so
    // that other calls get the store between batches.
    // Calls recorded before cutoff (limit rows).
    CallsRemoved removeCallsBefore(const QDateTime& cutoff, int limit);
    // Sessions last used before cutoff, open or not.
    int removeSessionsUsedBefore(const QDateTime& cutoff, int limit);
    // The catalogue files issued before cutoff, deleted or not (at most limit, oldest first).
    std::vector<PriCatFileRecord> priCatFilesIssuedBefore(const QDateTime& cutoff, int limit) const;
    // Forgets the catalogue file named name.
    void removePriCatFile(const QString& name);

    // Runs work on the database under the store's lock, for the classes that keep their own
    // tables in the same file (DirectoryStore); the store's migrations create those tables.
    void withDatabase(const std::function<void(SqliteDatabase&)>& work) const;

private:
    std::optional<UserRecord> findUserLocked(const QString& userName) const;
    void addCustomersLocked(int userId, const QStringList& customers);
    int addUserLocked(const UserRecord& user, const PasswordHash& hash,
                      const QStringList& customers);
    QString nowText() const;
    struct PendingCall {
        QString at;
        QString operation;
        std::optional<int> userId;
    };
    // A session's last use, written with the calls.
    struct SessionUse {
        QByteArray idHash;
        QString at;
    };
    struct WriteBatch {
        std::vector<PendingCall> calls;
        std::vector<SessionUse> sessionUses;
        std::chrono::steady_clock::time_point opened;
        bool waitedFor = false; // a caller waits for it on its thread
        bool written = false;
        std::exception_ptr failure;
        std::vector<std::function<void(std::exception_ptr)>> whenWritten;
    };
    // Puts what add adds into the open batch and waits until it is written, or leaves that to
    // the thread's DeferredWrites. Not with m_mutex held: the writer takes it.
    void queueWrite(const std::function<void(WriteBatch&)>& add);
    void writeBatches();
    void writeBatchLocked(const WriteBatch& batch);
    // The file the condition where (one parameter, key) finds.
    std::optional<PriCatFileRecord> findPriCatFile(const char* where, const QString& key) const;

    // Mutable: the const queries run statements on it too.
    mutable SqliteDatabase m_db;
    Clock m_clock;
    mutable std::mutex m_mutex;

    // The writes waiting for a transaction, and the thread that writes them.
    std::mutex m_batchMutex;
    std::condition_variable m_batchQueued;
    std::condition_variable m_batchWritten;
    std::shared_ptr<WriteBatch> m_openBatch;
    bool m_closing = false;
    std::thread m_writer;
};

} // namespace kv::platform

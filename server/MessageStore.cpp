#include "MessageStore.h"

#include "server/PlatformStore.h"

namespace kv::platform {

namespace {

// Times are UTC ISO 8601 text with milliseconds, as everywhere in the store.
QString timeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Whether anything waits, through messages_waiting, without taking the write lock: most polls
// find nothing.
constexpr char kAnyWaitingSql[] =
    "SELECT 1 FROM messages WHERE receiver_id = ? AND delivered_at IS NULL LIMIT 1";

// Through messages_waiting: the receiver's undelivered rows, already in id order.
constexpr char kWaitingSql[] = R"sql(
SELECT id, sender_id, sender_server, receiver_id, text, sent_at
FROM messages
WHERE receiver_id = ? AND delivered_at IS NULL
ORDER BY id
LIMIT ?)sql";

} // namespace

bool MessageStore::record(int senderId, const QString& senderServer, int receiverId,
                          const QString& text) {
    bool kept = false;
    m_store.withDatabase([&](SqliteDatabase& db) {
        // Timed under the store's lock, so that times follow the order of the ids.
        const QString at = timeText(m_store.now());
        // Checked in the statement itself: a receiver removed meanwhile is no receiver. The
        // same users as the presence list: the sender's company, or the sender alone.
        SqliteStatement(db, "INSERT INTO messages (sent_at, sender_id, sender_server, "
                            "receiver_id, text) "
                            "SELECT ?, s.id, ?, r.id, ? FROM users r JOIN users s ON s.id = ? "
                            "WHERE r.id = ? AND (r.id = s.id OR "
                            "(s.company_id <> '' AND r.company_id = s.company_id))")
            .bind(at)
            .bind(senderServer)
            .bind(text)
            .bind(senderId)
            .bind(receiverId)
            .run();
        kept = db.changes() == 1;
    });
    return kept;
}

std::vector<MessageRecord> MessageStore::take(int receiverId, int limit) {
    const QString at = timeText(m_store.now());
    std::vector<MessageRecord> taken;
    m_store.withDatabase([&](SqliteDatabase& db) {
        if (!SqliteStatement(db, kAnyWaitingSql).bind(receiverId).step()) {
            return;
        }
        // One write transaction from the read to the mark: another take of the same receiver,
        // in this process or another one on the same file, sees these rows delivered.
        SqliteTransaction transaction(db);
        {
            SqliteStatement select(db, kWaitingSql);
            select.bind(receiverId).bind(limit);
            while (select.step()) {
                taken.push_back({select.integer(0), select.integer(1), select.text(2),
                                 select.integer(3), select.text(4),
                                 QDateTime::fromString(select.text(5), Qt::ISODateWithMs)});
            }
        }
        if (taken.empty()) {
            return;
        }
        SqliteStatement(db, "UPDATE messages SET delivered_at = ? "
                            "WHERE receiver_id = ? AND delivered_at IS NULL AND id <= ?")
            .bind(at)
            .bind(receiverId)
            .bind(taken.back().id)
            .run();
        transaction.commit();
    });
    return taken;
}

int MessageStore::removeDelivered(int limit) {
    int removed = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement(db, "DELETE FROM messages WHERE id IN (SELECT id FROM messages "
                            "WHERE delivered_at IS NOT NULL ORDER BY delivered_at LIMIT ?)")
            .bind(limit)
            .run();
        removed = db.changes();
    });
    return removed;
}

int MessageStore::removeSentBefore(const QDateTime& cutoff, int limit) {
    int removed = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement(db, "DELETE FROM messages WHERE id IN "
                            "(SELECT id FROM messages WHERE sent_at < ? ORDER BY sent_at LIMIT ?)")
            .bind(timeText(cutoff))
            .bind(limit)
            .run();
        removed = db.changes();
    });
    return removed;
}

} // namespace kv::platform

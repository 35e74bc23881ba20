/*
 * Appends, lists and prunes activity rows, each operation inside one withDatabase call on the
 * shared store. Times go in as timeText writes them and are parsed back with the same Qt format.
 * That text has a fixed width and is in UTC, so SQL can sort and compare it as plain text and
 * still get time order.
 */
#include "ActivityLog.h"

#include "server/PlatformStore.h"

namespace kv::platform {

namespace {

// Times are UTC ISO 8601 text with milliseconds, as everywhere in the store.
QString timeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Everyone's records through activities_by_time, one user's through activities_by_user.
constexpr char kListSql[] = R"sql(
SELECT a.at, a.user_id, u.user_name, a.application_id, COALESCE(m.app_name, ''), a.activity
FROM activities a
JOIN users u ON u.id = a.user_id
LEFT JOIN menu_entries m ON m.id = a.application_id
ORDER BY a.at, a.id)sql";
// A record without a users row drops out of either list, while one without a menu entry stays,
// with an empty application name.
constexpr char kListOfUserSql[] = R"sql(
SELECT a.at, a.user_id, u.user_name, a.application_id, COALESCE(m.app_name, ''), a.activity
FROM activities a
JOIN users u ON u.id = a.user_id
LEFT JOIN menu_entries m ON m.id = a.application_id
WHERE a.user_id = ?
ORDER BY a.at, a.id)sql";

} // namespace

void ActivityLog::record(int userId, int applicationId, const QString& activity) {
    const QString at = timeText(m_store.now());
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement(db, "INSERT INTO activities (at, user_id, application_id, activity) "
                            "VALUES (?, ?, ?, ?)")
            .bind(at)
            .bind(userId)
            .bind(applicationId)
            .bind(activity)
            .run();
    });
}

void ActivityLog::forEach(std::optional<int> userId,
                          const std::function<void(const ActivityRecord&)>& visit) const {
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, userId ? kListOfUserSql : kListSql);
        // Only the statement for one user has a placeholder, so nothing may be bound in the other
        // case.
        if (userId) {
            select.bind(*userId);
        }
        while (select.step()) {
            visit({QDateTime::fromString(select.text(0), Qt::ISODateWithMs), select.integer(1),
                   select.text(2), select.integer(3), select.text(4), select.text(5)});
        }
    });
}

int ActivityLog::removeBefore(const QDateTime& cutoff, int limit) {
    int removed = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        // The inner SELECT carries the order and the limit, since a plain SQLite DELETE takes
        // neither by default. SQLite reads a negative limit as no limit.
        SqliteStatement(db, "DELETE FROM activities WHERE id IN "
                            "(SELECT id FROM activities WHERE at < ? ORDER BY at LIMIT ?)")
            .bind(timeText(cutoff))
            .bind(limit)
            .run();
        // Read before the database is released, as another statement would overwrite the count.
        removed = db.changes();
    });
    return removed;
}

} // namespace kv::platform

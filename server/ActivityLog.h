#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace kv::platform {

class PlatformStore;

// One applet start or end a user's agent reported.
struct ActivityRecord {
    QDateTime at; // UTC
    int userId = 0;
    QString userName;
    int applicationId = 0;
    QString applicationName; // the menu entry's; empty when there is no such entry
    QString activity;
};

// The activity records of the platform's store, kept in the same file; the store's migrations
// create their table.
//
//   ActivityLog activities(store);
//   activities.record(userId, 12, QStringLiteral("START"));
//   activities.forEach(std::nullopt, [](const ActivityRecord& r) { ... });
class ActivityLog {
public:
    // The longest activity text, in characters.
    static constexpr int kMaxActivityLength = 32;

    explicit ActivityLog(PlatformStore& store) : m_store(store) {}

    // Records activity of userId in applicationId at the store's current time. The text must
    // be 1 to kMaxActivityLength characters (checked by the caller; the table refuses others).
    void record(int userId, int applicationId, const QString& activity);
    // Calls visit for the records of userId (of everyone without one), oldest first. Other
    // calls on the store wait meanwhile.
    void forEach(std::optional<int> userId,
                 const std::function<void(const ActivityRecord&)>& visit) const;
    // Housekeeping: removes at most limit records made before cutoff, oldest first; returns how
    // many went.
    int removeBefore(const QDateTime& cutoff, int limit);

private:
    PlatformStore& m_store;
};

} // namespace kv::platform

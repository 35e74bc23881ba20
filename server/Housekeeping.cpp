/*
 * Deletes expired records in rounds, either on the caller's thread through runOnce or on a thread
 * of its own between start and stop. A round works out its cutoffs from one reading of the store's
 * clock and goes through the kinds of record one after the other, mostly in batches with a pause
 * after each full one. The mutex guards the stop flag alone and is not held while a round runs, so
 * stop waits for the current round to finish.
 */
#include "Housekeeping.h"

#include "server/ActivityLog.h"
#include "server/MessageStore.h"
#include "server/PlatformStore.h"
#include "server/PriCatFiles.h"

namespace kv::platform {

namespace {

// Rows per statement: each batch holds the store for about a millisecond.
constexpr int kBatch = 100;
// The pause between batches, in which the requests waiting for the store go first.
constexpr auto kPause = std::chrono::milliseconds(2);

// Runs removeBatch until a batch comes back short; the total removed.
template <typename RemoveBatch> int removeAll(RemoveBatch removeBatch) {
    // A full batch means there may be more. 250 rows go as 100, 100 and 50; exactly 200 take a
    // third, empty batch to find the end. The callback must therefore report rows as kBatch limits
    // them.
    int total = 0;
    for (;;) {
        const int removed = removeBatch();
        total += removed;
        if (removed < kBatch) {
            return total;
        }
        std::this_thread::sleep_for(kPause);
    }
}

} // namespace

Housekeeping::Housekeeping(PlatformStore& store, PriCatFiles& catalogues,
                           const Retention& retention, std::chrono::minutes sessionTtl, LogSink log)
    : m_store(store), m_catalogues(catalogues), m_retention(retention),
      m_log(log ? std::move(log) : LogSink(&writeToStandardError)) {
    // Keeps a short retention from removing sessions that can still be used: 24 hours with a
    // session lifetime of 48 becomes 48.
    m_retention.sessions = std::max<std::chrono::seconds>(m_retention.sessions, sessionTtl);
}

Housekeeping::~Housekeeping() {
    // Destroying a std::thread that is still joinable ends the process, so the thread is joined
    // first.
    stop();
}

HousekeepingRound Housekeeping::runOnce() {
    // Read once, so that all the cutoffs of a round refer to the same moment.
    const QDateTime now = m_store.now();
    const auto before = [&](std::chrono::seconds age) {
        return now.addSecs(-age.count());
    };
    HousekeepingRound round;
    removeAll([&] {
        // One row can stand for several calls, so the loop is steered by the rows while the report
        // adds up the calls.
        const CallsRemoved removed = m_store.removeCallsBefore(before(m_retention.calls), kBatch);
        round.calls += removed.calls;
        return removed.rows;
    });
    ActivityLog activities(m_store);
    round.activities =
        removeAll([&] { return activities.removeBefore(before(m_retention.calls), kBatch); });
    round.sessions = removeAll(
        [&] { return m_store.removeSessionsUsedBefore(before(m_retention.sessions), kBatch); });
    round.catalogueCopies = removeAll([&] {
        return m_catalogues.removeIssuedBefore(before(m_retention.catalogueCopies), kBatch);
    });
    round.cachedCatalogues = m_catalogues.removeStaleCache(before(m_retention.catalogueCache));
    // A read message is of no further use; an unread one waits as long as calls are kept.
    MessageStore messages(m_store);
    // The two passes may run in either order: a message that fits both is gone after the first and
    // is counted once.
    round.messages = removeAll([&] { return messages.removeDelivered(kBatch); }) + removeAll([&] {
                         return messages.removeSentBefore(before(m_retention.calls), kBatch);
                     });
    return round;
}

void Housekeeping::start(std::chrono::seconds interval) {
    // Ends an earlier thread first, since assigning to a joinable std::thread ends the process.
    // Afterwards no thread reads the flag, so it is reset without the lock.
    stop();
    m_stopping = false;
    m_thread = std::thread([this, interval] {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Released for the length of the round, so that stop can set the flag meanwhile.
            lock.unlock();
            try {
                const HousekeepingRound r = runOnce();
                if (r.calls + r.activities + r.sessions + r.catalogueCopies + r.cachedCatalogues +
                        r.messages >
                    0) {
                    m_log(logLine(QStringLiteral("housekeeping removed %1 calls, %2 activity "
                                                 "records, %3 sessions, %4 catalogue copies, %5 "
                                                 "cached catalogues, %6 messages")
                                      .arg(r.calls)
                                      .arg(r.activities)
                                      .arg(r.sessions)
                                      .arg(r.catalogueCopies)
                                      .arg(r.cachedCatalogues)
                                      .arg(r.messages)));
                }
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the process.
                m_log(logLine(
                    QStringLiteral("housekeeping failed: %1").arg(QString::fromUtf8(e.what()))));
            }
            lock.lock();
            // The flag is tested before sleeping, so a stop during the round takes effect at once,
            // and a spurious wake-up does not start a round early.
            m_wake.wait_for(lock, interval, [this] { return m_stopping; });
        }
    });
}

void Housekeeping::stop() {
    {
        // Set under the lock, so the change can't slip in between the thread's test of the flag
        // and its sleep, where the notification would be lost.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace kv::platform

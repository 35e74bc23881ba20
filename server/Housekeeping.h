#pragma once

#include "server/PlatformLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::platform {

class PlatformStore;
class PriCatFiles;

// How long the platform keeps what it no longer needs.
struct Retention {
    // Recorded calls, the activity records of applets, and messages never read.
    std::chrono::seconds calls = std::chrono::days(30);
    // Sessions, counted from their last use; never less than the session lifetime.
    std::chrono::seconds sessions = std::chrono::hours(24);
    // Catalogue copies, counted from their issue, downloaded and deleted or not.
    std::chrono::seconds catalogueCopies = std::chrono::hours(24);
    // Cached catalogues of the current articles not used for this long (those of earlier
    // articles go at the next round).
    std::chrono::seconds catalogueCache = std::chrono::days(7);
};

// What one round removed.
struct HousekeepingRound {
    int calls = 0; // the calls the removed records stood for
    int activities = 0;
    int sessions = 0;
    int catalogueCopies = 0;
    int cachedCatalogues = 0;
    int messages = 0; // read ones, and unread ones past the retention of calls
};

// Removes what is past its retention, in small batches so that requests go on meanwhile.
//
//   Housekeeping housekeeping(store, service.catalogueFiles(), retention, sessionTtl);
//   housekeeping.start(std::chrono::minutes(10));   // a round now, then every 10 minutes
class Housekeeping {
public:
    // sessionTtl: sessions used within it are never removed. An empty log writes to standard
    // error.
    Housekeeping(PlatformStore& store, PriCatFiles& catalogues, const Retention& retention,
                 std::chrono::minutes sessionTtl, LogSink log = {});
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // One round, now, on this thread. Throws what the store throws.
    HousekeepingRound runOnce();
    // Runs a round at once and then every interval, in a thread of its own, until stop(). A
    // round that fails is logged, and the next one tries again.
    void start(std::chrono::seconds interval);
    void stop();

private:
    PlatformStore& m_store;
    PriCatFiles& m_catalogues;
    Retention m_retention;
    LogSink m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kv::platform

#pragma once

#include "server/PlatformLog.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::platform {

// Watches connections for their request deadline: a connection whose request has not arrived
// whole in time is shut down, and the log says so. A thread of its own looks a few times a
// second; the connections themselves stay their server's.
//
//   RequestDeadlines deadlines(30s, log);
//   deadlines.start();
//   auto* watched = deadlines.add(fd, peer);   // due from now
//   deadlines.stopClock(watched);              // arrived whole
//   deadlines.startClock(watched);             // answered: the next one is due
//   deadlines.remove(watched);                 // before the descriptor is closed
class RequestDeadlines {
public:
    struct Connection {
        int fd = -1;
        QString peer;
        // While a request is due: when it must have arrived whole.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        bool cut = false;
    };

    RequestDeadlines(std::chrono::seconds requestTime, LogSink log);
    ~RequestDeadlines();
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    void start();
    void stop();

    // Watches the connection on fd from peer; its first request is due from now.
    Connection* add(int fd, const QString& peer);
    // Forgets connection; call it before its descriptor is closed, so that a descriptor number
    // used again is never shut down in its place.
    void remove(Connection* connection);
    void startClock(Connection* connection);
    void stopClock(Connection* connection);

private:
    void watch();

    std::chrono::seconds m_requestTime;
    LogSink m_log;
    std::mutex m_mutex;
    std::list<Connection> m_connections;
    std::condition_variable m_wake;
    bool m_ends = false;
    std::thread m_thread;
};

} // namespace kv::platform

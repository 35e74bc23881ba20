/*
 * Holds a list of connections, each with an optional moment by which its request is due, and a
 * thread that wakes about every 200 ms to shut down those past it. The list and the stop flag are
 * shared under one mutex, since callers add, re-time and remove entries while the thread walks
 * them. No deadline is enforced before start() or after stop().
 */
#include "RequestDeadlines.h"

#include <sys/socket.h>

namespace kv::platform {

namespace {

// How often the connections are checked against their deadline.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);

} // namespace

RequestDeadlines::RequestDeadlines(std::chrono::seconds requestTime, LogSink log)
    : m_requestTime(requestTime), m_log(std::move(log)) {}

RequestDeadlines::~RequestDeadlines() {
    // A std::thread destroyed while still joinable would end the program.
    stop();
}

void RequestDeadlines::start() {
    m_ends = false;
    m_thread = std::thread([this] { watch(); });
}

void RequestDeadlines::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        // Taking the mutex keeps the change from falling between watch()'s check of the flag and
        // its wait, where the wake-up would be missed.
        const std::lock_guard lock(m_mutex);
        m_ends = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

RequestDeadlines::Connection* RequestDeadlines::add(int fd, const QString& peer) {
    const std::lock_guard lock(m_mutex);
    // A std::list never moves its elements, so the pointer handed out stays valid until remove()
    // erases that entry.
    Connection& added = m_connections.emplace_back();
    added.fd = fd;
    added.peer = peer;
    added.deadline = std::chrono::steady_clock::now() + m_requestTime;
    return &added;
}

void RequestDeadlines::remove(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    m_connections.remove_if([connection](const Connection& c) { return &c == connection; });
}

void RequestDeadlines::startClock(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    connection->deadline = std::chrono::steady_clock::now() + m_requestTime;
}

void RequestDeadlines::stopClock(Connection* connection) {
    const std::lock_guard lock(m_mutex);
    connection->deadline.reset();
}

// shutdown() rather than close(): the descriptor stays the server's, which notices the end and
// cleans up on its own thread.
void RequestDeadlines::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_ends) {
        m_wake.wait_for(lock, kWatchInterval);
        const auto now = std::chrono::steady_clock::now();
        for (Connection& connection : m_connections) {
            // An entry without a deadline is passed over, and cut keeps a connection from being
            // shut down and logged again at each later wake-up.
            if (!connection.cut && connection.deadline && *connection.deadline < now) {
                connection.cut = true;
                ::shutdown(connection.fd, SHUT_RDWR);
                // The sink runs with m_mutex held, so it must not call back into this object.
                m_log(logLine(QStringLiteral("%1 closed: no whole request within %2 s")
                                  .arg(connection.peer)
                                  .arg(m_requestTime.count())));
            }
        }
    }
}

} // namespace kv::platform

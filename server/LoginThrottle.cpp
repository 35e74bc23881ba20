/*
 * Counts failed logins per user name and per client address, and works out how long the next
 * attempt must wait. waitBefore only reads the counts, failed raises them and sets the next wait,
 * and succeeded drops the user's. One mutex guards both maps; the private helpers that touch them
 * take no lock and rely on their caller holding it.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace kv::platform {

namespace {

// Failures between sweeps of the forgotten ones.
constexpr int kSweepEvery = 1000;
// Beyond this many remembered names or addresses (an attack from very many addresses), the
// oldest memory is dropped rather than the server's.
constexpr size_t kMaxRemembered = 100000;

// Folding gives "Anna" and "ANNA" one shared count, so changing the case wins no fresh attempts.
QString userKey(const QString& userName) {
    return userName.toCaseFolded();
}

} // namespace

LoginThrottle::LoginThrottle(LoginPolicy policy, Clock clock)
    : m_policy(policy), m_clock(std::move(clock)) {}

LoginThrottle::TimePoint LoginThrottle::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

std::chrono::seconds LoginThrottle::remaining(FailureMap& map, const QString& key, TimePoint at) {
    const auto found = map.find(key);
    // find, unlike map[key], adds no entry for a key that has no failures.
    if (found == map.end() || found->second.waitUntil <= at) {
        return std::chrono::seconds(0);
    }
    // Rounded up: "0 seconds" must never be the answer to a refused attempt.
    return std::chrono::ceil<std::chrono::seconds>(found->second.waitUntil - at);
}

std::chrono::seconds LoginThrottle::waitBefore(const QString& userName, const QString& address) {
    const TimePoint at = now();
    const std::lock_guard lock(m_mutex);
    std::chrono::seconds wait = remaining(m_users, userKey(userName), at);
    if (!address.isEmpty()) {
        wait = std::max(wait, remaining(m_addresses, address, at));
    }
    return wait;
}

int LoginThrottle::count(FailureMap& map, const QString& key, int freeFailures, TimePoint at) {
    Failures& failures = map[key];
    // A quiet spell longer than forgetAfter starts a new streak, with this failure as its first.
    if (failures.count > 0 && at - failures.last > m_policy.forgetAfter) {
        failures = Failures();
    }
    ++failures.count;
    failures.last = at;
    const int beyond = failures.count - freeFailures;
    if (beyond >= 0) {
        // Doubling from the first wait: 1, 2, 4 ... seconds, never beyond the longest.
        const int doublings = std::min(beyond, 30);
        // With 5 free failures, the fifth waits 1 second, the sixth 2, and the eleventh 2^6 = 64,
        // cut to a longest wait of 60. The cap of 30 doublings keeps the shift in range.
        const std::chrono::seconds wait = std::min(
            m_policy.firstWait * (std::chrono::seconds::rep(1) << doublings), m_policy.longestWait);
        failures.waitUntil = at + wait;
    }
    return failures.count;
}

int LoginThrottle::failed(const QString& userName, const QString& address) {
    const TimePoint at = now();
    const std::lock_guard lock(m_mutex);
    if (++m_failuresSinceSweep >= kSweepEvery) {
        sweep(at);
    }
    if (!address.isEmpty()) {
        count(m_addresses, address, m_policy.freeFailuresPerAddress, at);
    }
    return count(m_users, userKey(userName), m_policy.freeFailuresPerUser, at);
}

void LoginThrottle::succeeded(const QString& userName) {
    const std::lock_guard lock(m_mutex);
    // The address keeps its failures, as they may belong to other users.
    m_users.erase(userKey(userName));
}

void LoginThrottle::sweep(TimePoint at) {
    m_failuresSinceSweep = 0;
    for (FailureMap* map : {&m_users, &m_addresses}) {
        // An entry stays while its wait still runs, even if forgetAfter is shorter than that wait.
        std::erase_if(*map, [&](const auto& entry) {
            return at - entry.second.last > m_policy.forgetAfter && entry.second.waitUntil <= at;
        });
        if (map->size() > kMaxRemembered) {
            map->clear();
        }
    }
}

} // namespace kv::platform

#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace kv::platform {

// When failed logins slow down further attempts.
struct LoginPolicy {
    // Failures in a row after which each attempt waits.
    int freeFailuresPerUser = 5;
    // Higher: many people may share one address (an office behind one router).
    int freeFailuresPerAddress = 20;
    std::chrono::seconds firstWait{1};
    std::chrono::seconds longestWait{60};
    // Failures older than this are forgotten.
    std::chrono::seconds forgetAfter{15 * 60};
};

// Slows down password guessing. After a few failed logins for one user name, or from one client
// address, further attempts are refused unchecked for a wait that doubles with each failure up
// to a limit, so the real user is never locked out for longer than that. A quiet spell forgets
// the failures; so does, for the user, a login that succeeds.
//
//   if (throttle.waitBefore(user, address) > 0s) { refuse; }
//   ok ? throttle.succeeded(user) : throttle.failed(user, address);
class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock gives the current time; empty means the steady clock.
    explicit LoginThrottle(LoginPolicy policy = {}, Clock clock = {});

    // How long an attempt for userName (letter case aside) from address must still wait; zero
    // when it may go ahead. An empty address is not counted.
    std::chrono::seconds waitBefore(const QString& userName, const QString& address);
    // Counts a failed attempt; returns the user's failures in a row.
    int failed(const QString& userName, const QString& address);
    // Forgets the user's failures.
    void succeeded(const QString& userName);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Failures {
        int count = 0;
        TimePoint last;
        TimePoint waitUntil;
    };
    using FailureMap = std::unordered_map<QString, Failures>;

    TimePoint now() const;
    int count(FailureMap& map, const QString& key, int freeFailures, TimePoint at);
    std::chrono::seconds remaining(FailureMap& map, const QString& key, TimePoint at);
    void sweep(TimePoint at);

    LoginPolicy m_policy;
    Clock m_clock;
    std::mutex m_mutex;
    FailureMap m_users;
    FailureMap m_addresses;
    int m_failuresSinceSweep = 0;
};

} // namespace kv::platform

#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace kv::platform {

// How much one user may send through the platform's messages.
struct MessagePolicy {
    // Messages sent at once, and how fast that allowance comes back.
    int burstMessages = 500;
    double messagesPerSecond = 2;
    // Text (UTF-8 bytes) sent at once, and how fast that allowance comes back.
    qint64 burstBytes = 64000;
    double bytesPerSecond = 500;
};

// Each sender's allowance of messages and of text. A conversation at typing speed, or an agent
// that sends a few hundred short lines at once, never meets it; a flood stops after the burst
// and then gets the sustained rate only.
//
//   if (quota.take(senderId, text.toUtf8().size()) > 0s) { refuse; }
class MessageQuota {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock gives the current time; empty means the steady clock.
    explicit MessageQuota(MessagePolicy policy = {}, Clock clock = {});

    // Takes one message of bytes from senderId's allowance and returns zero; when it does not
    // fit, takes nothing and returns how long until it would, in whole seconds (at least 1).
    std::chrono::seconds take(int senderId, qint64 bytes);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Allowance {
        double messages = 0;
        double bytes = 0;
        TimePoint at;
    };

    // Brings allowance up to at.
    void refill(Allowance& allowance, TimePoint at) const;

    MessagePolicy m_policy;
    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<int, Allowance> m_senders;
};

} // namespace kv::platform

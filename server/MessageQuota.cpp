#include "MessageQuota.h"

#include <algorithm>
#include <cmath>

namespace kv::platform {

namespace {

// Beyond this many senders remembered, those whose allowance is whole again are forgotten.
constexpr size_t kSweepAbove = 10000;

} // namespace

MessageQuota::MessageQuota(MessagePolicy policy, Clock clock)
    : m_policy(policy), m_clock(std::move(clock)) {}

void MessageQuota::refill(Allowance& allowance, TimePoint at) const {
    const double seconds = std::chrono::duration<double>(at - allowance.at).count();
    if (seconds > 0) {
        allowance.messages = std::min<double>(
            m_policy.burstMessages, allowance.messages + seconds * m_policy.messagesPerSecond);
        allowance.bytes = std::min<double>(double(m_policy.burstBytes),
                                           allowance.bytes + seconds * m_policy.bytesPerSecond);
        allowance.at = at;
    }
}

std::chrono::seconds MessageQuota::take(int senderId, qint64 bytes) {
    const TimePoint at = m_clock ? m_clock() : std::chrono::steady_clock::now();
    const std::lock_guard lock(m_mutex);
    if (m_senders.size() > kSweepAbove) {
        std::erase_if(m_senders, [&](const auto& entry) {
            Allowance now = entry.second;
            refill(now, at);
            return now.messages >= m_policy.burstMessages &&
                   now.bytes >= double(m_policy.burstBytes);
        });
    }
    Allowance& allowance = m_senders
                               .try_emplace(senderId, Allowance{double(m_policy.burstMessages),
                                                                double(m_policy.burstBytes), at})
                               .first->second;
    refill(allowance, at);
    // A text larger than the whole burst costs the burst, or it could never go.
    const double cost = double(std::min(bytes, m_policy.burstBytes));
    if (allowance.messages >= 1 && allowance.bytes >= cost) {
        allowance.messages -= 1;
        allowance.bytes -= cost;
        return std::chrono::seconds(0);
    }
    const double wait = std::max((1 - allowance.messages) / m_policy.messagesPerSecond,
                                 (cost - allowance.bytes) / m_policy.bytesPerSecond);
    // Rounded up: "0 seconds" must never be the answer to a refused message.
    return std::chrono::seconds(std::max<qint64>(1, qint64(std::ceil(wait))));
}

} // namespace kv::platform

// Each sender's allowance of messages and text, with its clock in the test's hands.
#include "server/MessageQuota.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace platform;

TEST(MessageQuota, ABurstGoesAtOnceAndThenTheAllowanceComesBackAtItsRate) {
    std::chrono::steady_clock::time_point now{};
    // 3 messages or 100 bytes at once; 1 message and 10 bytes a second after.
    MessageQuota quota({3, 1.0, 100, 10.0}, [&] { return now; });
    const struct {
        int advanceMs; // before the step
        int sender;
        qint64 bytes;
        int wait; // seconds; 0: taken
    } steps[] = {
        {0, 1, 10, 0},
        {0, 1, 10, 0},
        {0, 1, 10, 0},
        {0, 1, 10, 1}, // the fourth message at once
        {0, 2, 10, 0}, // another sender has an allowance of its own
        {500, 1, 10, 1},
        {500, 1, 10, 0},  // a message back after a second
        {0, 1, 70, 1},    // 70 bytes left, but no message
        {1000, 1, 81, 1}, // a message, but 1 byte short
        {100, 1, 81, 0},
        {0, 1, 1000, 10}, // more than the burst costs the burst, or it could never go: 10 s
        {10000, 1, 1000, 0},
        {0, 1, 5, 1},
        {60000, 1, 1, 0}, // a quiet minute fills the allowance, and no more
        {0, 1, 1, 0},
        {0, 1, 1, 0},
        {0, 1, 1, 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        now += std::chrono::milliseconds(steps[i].advanceMs);
        EXPECT_EQ(quota.take(steps[i].sender, steps[i].bytes).count(), steps[i].wait);
    }
}

} // namespace
} // namespace kv::test

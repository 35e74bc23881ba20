// The login throttle's waits, with its clock in the test's hands.
#include "server/LoginThrottle.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace platform;

TEST(LoginThrottle, WaitsDoubleUpToTheLongestAndAreForgottenAfterSuccessOrQuiet) {
    std::chrono::steady_clock::time_point now{};
    LoginThrottle throttle({}, [&] { return now; });
    enum Action { Fail, Succeed, Look };
    const struct {
        int advance; // seconds before the step
        Action action;
        const char* user;
        const char* address;
        int wait; // for the user from the address, after the step
    } steps[] = {
        {0, Fail, "ulla", "10.0.0.1", 0},
        {0, Fail, "ulla", "10.0.0.1", 0},
        {0, Fail, "ULLA", "10.0.0.2", 0},
        {0, Fail, "ulla", "10.0.0.1", 0},
        {0, Fail, "ulla", "10.0.0.1", 1}, // the fifth in a row, letter case aside
        {0, Look, "vera", "10.0.0.1", 0}, // another user at the address goes ahead
        {0, Look, "ulla", "10.0.0.9", 1}, // the user from anywhere waits
        {1, Look, "ulla", "10.0.0.1", 0},
        {0, Fail, "ulla", "10.0.0.1", 2},
        {2, Fail, "ulla", "10.0.0.1", 4},
        {4, Fail, "ulla", "10.0.0.1", 8},
        {8, Fail, "ulla", "10.0.0.1", 16},
        {16, Fail, "ulla", "10.0.0.1", 32},
        {32, Fail, "ulla", "10.0.0.1", 60}, // never longer than a minute
        {60, Fail, "ulla", "10.0.0.1", 60},
        {30, Look, "ulla", "10.0.0.1", 30},
        {30, Succeed, "ulla", "10.0.0.1", 0},
        {0, Fail, "ulla", "10.0.0.1", 0},
        // The address has 12 failures; 8 more for any names and it waits too.
        {0, Fail, "a", "10.0.0.1", 0},
        {0, Fail, "b", "10.0.0.1", 0},
        {0, Fail, "c", "10.0.0.1", 0},
        {0, Fail, "d", "10.0.0.1", 0},
        {0, Fail, "e", "10.0.0.1", 0},
        {0, Fail, "f", "10.0.0.1", 0},
        {0, Fail, "g", "10.0.0.1", 0},
        {0, Fail, "h", "10.0.0.1", 1},
        {0, Look, "vera", "10.0.0.1", 1},
        {0, Look, "vera", "10.0.0.2", 0},
        // Fifteen quiet minutes forget the address's failures.
        {901, Fail, "i", "10.0.0.1", 0},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        now += std::chrono::seconds(step.advance);
        const QString user = QString::fromLatin1(step.user);
        const QString address = QString::fromLatin1(step.address);
        if (step.action == Fail) {
            throttle.failed(user, address);
        } else if (step.action == Succeed) {
            throttle.succeeded(user);
        }
        EXPECT_EQ(throttle.waitBefore(user, address).count(), step.wait);
    }
}

} // namespace
} // namespace kv::test

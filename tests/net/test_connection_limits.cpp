#include "common/Exceptions.h"
#include "net/ConnectionLimits.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kv::net {
namespace {

TEST(ConnectionLimits, RefusesANonPositiveLimitWithTheLibrarysCodeAndText) {
    setMaxConnectionsPerServer(70);
    try {
        setMaxConnectionsPerServer(0);
        FAIL() << "a limit of 0 was accepted";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("43, A libcurl function was given a bad argument"));
    }
    EXPECT_EQ(maxConnectionsPerServer(), 70);
}

TEST(ConnectionLimits, TransfersToOneServerWaitForAFreeSlot) {
    setMaxConnectionsPerServer(2);
    const QString server = QStringLiteral("platform.example:443");
    std::atomic<bool> thirdHolds{false};
    {
        ServerConnectionSlot a(server);
        ServerConnectionSlot b(QStringLiteral("PLATFORM.example:443")); // same server
        ServerConnectionSlot elsewhere(QStringLiteral("other.example:443"));
        EXPECT_EQ(ServerConnectionSlot::inUse(server), 2u);

        std::thread third([&] {
            ServerConnectionSlot c(server);
            thirdHolds = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(thirdHolds) << "a third connection was opened past the limit of 2";
        // Raising the limit lets the waiting transfer go on.
        setMaxConnectionsPerServer(3);
        third.join();
        EXPECT_TRUE(thirdHolds);
    }
    EXPECT_EQ(ServerConnectionSlot::inUse(server), 0u);
    setMaxConnectionsPerServer(70);
}

// Waits, as the last exit handler, until the transfer below has given its connection back.
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_givenBack{false};
void waitForTheTransfer() {
    g_exiting = true;
    while (!g_givenBack) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The agent's kernel is never destroyed: its threads may be in a transfer while the process
// exits, and give their connection back after the exit handlers ran.
void exitWhileATransferHoldsAConnection() {
    std::atexit(&waitForTheTransfer); // before the limits exist, so it runs after they would go
    std::atomic<bool> holding{false};
    std::thread([&holding] {
        {
            ServerConnectionSlot slot(QStringLiteral("platform.example:443"));
            holding = true;
            while (!g_exiting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        g_givenBack = true;
    }).detach();
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}

TEST(ConnectionLimitsDeathTest, ATransferMayEndWhileTheProcessExits) {
    // A fresh process, so that the limits are made after the exit handler above.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileATransferHoldsAConnection(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kv::net

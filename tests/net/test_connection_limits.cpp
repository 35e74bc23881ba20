#include "common/Exceptions.h"
#include "net/ConnectionLimits.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

} // namespace
} // namespace kv::net

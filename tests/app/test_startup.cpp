/*
 * Starts and shuts down the process-wide state and looks at it from outside: the number format of
 * C and Qt, the connection limit and the kernel reference. German settings come first, so that the
 * change to "." and back can be seen. A second start must then give the same kernel pointer.
 * Locales outlive a test, so the body ends by setting both to "C".
 */
#include "app/Startup.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "net/ConnectionLimits.h"
#include "support/TestEnvironment.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {

using test::TestEnvironment;

// snprintf() follows LC_NUMERIC, so 1.5 gives "1,50" under German settings and "1.50" under "C".
QString printed(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return QString::fromLatin1(buffer);
}

// Start-up fixes "." as the decimal separator for the whole process, whatever the user's
// regional settings; shutdown puts the user's format back. The kernel is made once and
// outlives its reference.
TEST(ProcessStartup, FixesTheNumberFormatAndKeepsOneKernel) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing; `scripts/setup test` installs it";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(printed(1.5), QStringLiteral("1,50"));

    TestEnvironment env;
    const ProcessStartup started = ProcessStartup::run(env.host());
    IKVEBIZKERNEL* kernel = kernelReference();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(net::maxConnectionsPerServer(), 70);

    EXPECT_EQ(printed(1.5), QStringLiteral("1.50"));
    EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
    // No group separator may appear either: neither "1,234.5" nor "1.234,5".
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234.5"));
    bool ok = false;
    EXPECT_DOUBLE_EQ(QLocale().toDouble(QStringLiteral("3.5"), &ok), 3.5);
    EXPECT_TRUE(ok);

    started.shutdown();
    EXPECT_EQ(kernelReference(), nullptr);
    // The limit of 70 holds between start and shutdown; afterwards it is 2.
    EXPECT_EQ(net::maxConnectionsPerServer(), 2);
    EXPECT_EQ(printed(1.5), QStringLiteral("1,50"));
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    // Released, not destroyed.
    EXPECT_EQ(kernel->getSessionInfo().Language, QStringLiteral("EN"));

    const ProcessStartup again = ProcessStartup::run(env.host());
    EXPECT_EQ(kernelReference(), kernel) << "the kernel is created exactly once";
    again.shutdown();
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace kv

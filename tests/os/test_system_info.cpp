/*
 * Tests the parsers behind the system report with fixed text, then compares SystemInfo::current
 * with what other interfaces say about the running machine, and finally checks how dates are
 * written. The parser tests give the same result on every machine because their input is in the
 * tables. The live test depends on Linux and takes exact values just where two sources must agree,
 * and bounds where a figure moves between two readings.
 */
#include "os/DateTimeText.h"
#include "os/SystemInfo.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QVersionNumber>

#include <gtest/gtest.h>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace kv {
namespace {

using test::TestEnvironment;

// The kB figures are multiplied by 1024: 524288 kB becomes 536870912 bytes. Available memory comes
// from MemAvailable when present, so the first row gives 300000 * 1024 = 307200000 and ignores
// MemFree. The second row lacks that line and falls back to MemFree, 1024 * 1024 = 1048576.
// Missing, non-numeric and negative figures all count as 0.
TEST(SystemInfo, ReadsMemoryFiguresInBytes) {
    struct Case {
        const char* meminfo;
        MemoryStatus expected;
    };
    const Case cases[] = {
        {"MemTotal:         524288 kB\nMemFree:          100000 kB\nMemAvailable:     300000 kB\n"
         "Buffers:           13112 kB\nSwapTotal:       1048576 kB\nSwapFree:         1000000 kB\n",
         {536870912, 307200000, 1073741824, 1024000000}},
        // Kernels before 3.14 have no MemAvailable.
        {"MemTotal: 2048 kB\nMemFree: 1024 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
         {2097152, 1048576, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"MemTotal: lots kB\nMemFree: -5 kB\n", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const MemoryStatus got = parseMemInfo(c.meminfo);
        EXPECT_EQ(got.totalPhysical, c.expected.totalPhysical) << c.meminfo;
        EXPECT_EQ(got.availablePhysical, c.expected.availablePhysical) << c.meminfo;
        EXPECT_EQ(got.totalSwap, c.expected.totalSwap) << c.meminfo;
        EXPECT_EQ(got.availableSwap, c.expected.availableSwap) << c.meminfo;
    }
}

// Processors are counted by their "processor" lines, and the family is the first one found, here 6
// and not 15. The ARM text has no "cpu family" line, so its family is 0; the "CPU architecture"
// value does not stand in for it.
TEST(SystemInfo, CountsProcessorsAndTakesTheFirstFamily) {
    const CpuInfo two =
        parseCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n\n"
                     "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 15\n");
    EXPECT_EQ(two.processors, 2);
    EXPECT_EQ(two.family, 6);
    const CpuInfo arm = parseCpuInfo("processor\t: 0\nBogoMIPS\t: 48.00\nCPU architecture: 8\n");
    EXPECT_EQ(arm.processors, 1);
    EXPECT_EQ(arm.family, 0);
}

// The type needs both arguments. For Intel machines families 3 and 4 have names of their own, 5, 6
// and 25 all give Pentium, and 0 gives Unknown. An empty machine name yields Unknown even with
// family 6.
TEST(SystemInfo, NamesArchitecturesAndProcessorTypesAsTheReportDoes) {
    struct Case {
        const char* machine;
        int family;
        const char* architecture;
        const char* type;
    };
    const Case cases[] = {
        {"x86_64", 25, "Intel Processor Architecture", "Pentium"},
        {"i686", 6, "Intel Processor Architecture", "Pentium"},
        {"i586", 5, "Intel Processor Architecture", "Pentium"},
        {"i486", 4, "Intel Processor Architecture", "80486"},
        {"i386", 3, "Intel Processor Architecture", "80386"},
        {"x86_64", 0, "Intel Processor Architecture", "Unknown"},
        {"mips64", 0, "MIPS Processor Architecture", "Unknown"},
        {"alpha", 0, "DEC ALPHA Processor Architecture", "Unknown"},
        {"ppc64le", 0, "PPC Processor Architecture", "Unknown"},
        {"aarch64", 0, "Unknown Processor Architecture", "Unknown"},
        {"", 6, "Unknown Processor Architecture", "Unknown"},
    };
    for (const Case& c : cases) {
        const QString machine = QString::fromLatin1(c.machine);
        EXPECT_EQ(architectureName(machine), QString::fromLatin1(c.architecture)) << c.machine;
        EXPECT_EQ(processorTypeName(machine, c.family), QString::fromLatin1(c.type))
            << c.machine << ' ' << c.family;
    }
}

// Reading stops at the first part that is not a dotted number, so the 13 in "6.1.0-13-amd64" is
// not taken as the build. Numbers that are absent become 0, as in "5.15", which gives 5, 15, 0.
TEST(SystemInfo, TakesThreeNumbersOfTheKernelRelease) {
    struct Case {
        const char* release;
        int major, minor, build;
    };
    const Case cases[] = {
        {"6.1.0-13-amd64", 6, 1, 0}, {"6.18.44-fc-v1782", 6, 18, 44},
        {"5.15", 5, 15, 0},          {"4", 4, 0, 0},
        {"unknown", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const KernelVersion v = parseKernelRelease(QString::fromLatin1(c.release));
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
}

// This machine's facts against what other interfaces of the system say.
TEST(SystemInfo, DescribesThisMachine) {
    TestEnvironment env;
    const SystemInfo info = SystemInfo::current(env.host().tempFolder);

    // The struct keyword is required here, since sysinfo also names the function called on the
    // next line.
    struct sysinfo kernel {};
    ASSERT_EQ(sysinfo(&kernel), 0);
    // The cast comes before the multiplication so that the product is formed in 64 bits even where
    // long is narrower.
    EXPECT_EQ(info.totalPhysicalMemory,
              static_cast<qint64>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    // The kernel states swap in units of mem_unit bytes, which need not be 1.
    EXPECT_EQ(info.totalSwapMemory, static_cast<qint64>(kernel.totalswap) * kernel.mem_unit);
    EXPECT_GT(info.availablePhysicalMemory, 0);
    // Available memory changes from moment to moment, so it is held between zero and the total
    // instead of being compared with a second reading.
    EXPECT_LE(info.availablePhysicalMemory, info.totalPhysicalMemory);
    EXPECT_LE(info.availableSwapMemory, info.totalSwapMemory);
    EXPECT_EQ(info.processorCount, sysconf(_SC_NPROCESSORS_ONLN));

    EXPECT_EQ(info.platform, QStringLiteral("Linux"));
    const QVersionNumber kernelVersion = QVersionNumber::fromString(QSysInfo::kernelVersion());
    EXPECT_EQ(info.majorVersion, kernelVersion.majorVersion());
    EXPECT_EQ(info.minorVersion, kernelVersion.minorVersion());
    EXPECT_EQ(info.buildNumber, kernelVersion.microVersion());
    // The expected names hold for this processor family alone; other machines skip the two checks.
    if (QSysInfo::currentCpuArchitecture() == u"x86_64") {
        EXPECT_EQ(info.architecture, QStringLiteral("Intel Processor Architecture"));
        EXPECT_EQ(info.processorType, QStringLiteral("Pentium"));
    }

    QFile hostname(QStringLiteral("/proc/sys/kernel/hostname"));
    ASSERT_TRUE(hostname.open(QIODevice::ReadOnly));
    // The kernel ends the name with a newline, which has to be trimmed before comparing.
    EXPECT_EQ(info.computerName, QString::fromUtf8(hostname.readAll().trimmed()));
    env.writeFile(QStringLiteral("mine"), "x");
    // The owner of a file just written names the current user by way of the file system,
    // independently of the report.
    EXPECT_EQ(info.userName, QFileInfo(env.path(QStringLiteral("mine"))).owner());

    // Linux has no Windows or system folder.
    EXPECT_EQ(info.systemDirectory, QStringLiteral("Unknown"));
    EXPECT_EQ(info.windowsDirectory, QStringLiteral("Unknown"));
    EXPECT_EQ(info.tempDirectory, env.host().tempFolder);
    EXPECT_TRUE(info.tempDirectory.endsWith(u'/'));
}

TEST(DateTimeText, WritesTheShortDateAndTheTimeWithoutZone) {
    // The expected date is built with the same system locale, so the test does not depend on the
    // machine's settings.
    const QLocale system = QLocale::system();
    const QDate date(2024, 3, 5);
    const QString dateText = system.toString(date, QLocale::ShortFormat);

    const QDateTime afternoon(date, QTime(14, 7, 9), Qt::UTC);
    const QString text = dateTimeText(afternoon);
    EXPECT_TRUE(text.startsWith(dateText + u' ')) << text.toStdString();
    // Minutes and seconds read the same in 12-hour and 24-hour notation, 2:07:09 or 14:07:09, so
    // the hour is left out of the check.
    EXPECT_TRUE(text.contains(QStringLiteral("07:09"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("UTC"))) << text.toStdString();
    // A trailing blank would remain if the zone were cut off without the space before it.
    EXPECT_FALSE(text.endsWith(u' ')) << text.toStdString();

    // At exactly midnight the time is left out.
    EXPECT_EQ(dateTimeText(QDateTime(date, QTime(0, 0))), dateText);
    // One millisecond past midnight already counts as a time, although hours, minutes and seconds
    // are still zero.
    EXPECT_NE(dateTimeText(QDateTime(date, QTime(0, 0, 0, 1))), dateText);
}

} // namespace
} // namespace kv

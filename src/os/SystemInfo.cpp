/*
 * Collects facts about the machine and the account from the kernel, /proc and the C library into
 * one SystemInfo. SystemInfo::current() does the reading, while the parse and name functions work
 * only on the text handed to them, so they can be run on sample input. Both proc files pass
 * through fields(), which splits them into name and value pairs. A source that cannot be read does
 * not stop the collection; its facts fall back to defaults.
 */
#include "SystemInfo.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <limits>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// "Name:   value" lines as name and trimmed value.
QList<QPair<QByteArray, QByteArray>> fields(const QByteArray& text) {
    QList<QPair<QByteArray, QByteArray>> result;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon and those that start with one. The split is at the first
        // colon, so a value may hold more of them.
        if (colon > 0) {
            result.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    return result;
}

// Proc files report their size as 0, so they are read to the end rather than by size.
QByteArray readProcFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QString accountName() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion, hence the fixed size. The strings of entry point
    // into buffer, so the name is converted to a QString before buffer goes.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup that finds no account can return 0 and leave found null, which is why both are
    // tested.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    return QString::fromLocal8Bit(found->pw_name);
}

QString orUnknown(const QString& value) {
    return value.isEmpty() ? kUnknown : value;
}

} // namespace

MemoryStatus parseMemInfo(const QByteArray& meminfo) {
    MemoryStatus status;
    // -1 marks a figure not seen, so a reported MemAvailable of 0 is kept and does not fall back
    // to MemFree.
    qint64 memFree = -1;
    qint64 memAvailable = -1;
    for (const auto& [name, value] : fields(meminfo)) {
        // Figures are "<number> kB".
        bool ok = false;
        const qint64 kilobytes = value.split(' ').value(0).toLongLong(&ok);
        // The upper bound keeps the shift by 10 within qint64. For "2048 kB" the shift gives
        // 2097152 bytes; a figure that fails the test is passed over and its field keeps its
        // default.
        if (!ok || kilobytes < 0 || kilobytes > (std::numeric_limits<qint64>::max() >> 10)) {
            continue;
        }
        const qint64 bytes = kilobytes << 10;
        if (name == "MemTotal") {
            status.totalPhysical = bytes;
        } else if (name == "MemFree") {
            memFree = bytes;
        } else if (name == "MemAvailable") {
            memAvailable = bytes;
        } else if (name == "SwapTotal") {
            status.totalSwap = bytes;
        } else if (name == "SwapFree") {
            status.availableSwap = bytes;
        }
    }
    status.availablePhysical = memAvailable >= 0 ? memAvailable : std::max<qint64>(memFree, 0);
    return status;
}

// Each "processor" line adds one to the count. The family comes from the first line with a
// positive number; a line with 0 or with text leaves the search open for a later one.
CpuInfo parseCpuInfo(const QByteArray& cpuinfo) {
    CpuInfo info;
    bool haveFamily = false;
    for (const auto& [name, value] : fields(cpuinfo)) {
        if (name == "processor") {
            ++info.processors;
        } else if (name == "cpu family" && !haveFamily) {
            bool ok = false;
            const int family = value.toInt(&ok);
            if (ok && family > 0) {
                info.family = family;
                haveFamily = true;
            }
        }
    }
    return info;
}

// The Intel pattern is anchored at both ends, so "i686" matches and "i786" does not. The other
// tests look only at the start, which lets "mips64" and "ppc64le" through.
QString architectureName(const QString& machine) {
    static const QRegularExpression intel(QStringLiteral("^(x86_64|amd64|i[3-6]86|x86)$"));
    if (intel.match(machine).hasMatch()) {
        return QStringLiteral("Intel Processor Architecture");
    }
    if (machine.startsWith(QStringLiteral("mips"))) {
        return QStringLiteral("MIPS Processor Architecture");
    }
    if (machine.startsWith(QStringLiteral("alpha"))) {
        return QStringLiteral("DEC ALPHA Processor Architecture");
    }
    if (machine.startsWith(QStringLiteral("ppc")) ||
        machine.startsWith(QStringLiteral("powerpc"))) {
        return QStringLiteral("PPC Processor Architecture");
    }
    return QStringLiteral("Unknown Processor Architecture");
}

// The machine is checked first because these family numbers have their meaning only on x86. Family
// 6 gives "Pentium"; 0, which parseCpuInfo() leaves when it finds none, gives "Unknown".
QString processorTypeName(const QString& machine, int family) {
    if (architectureName(machine) != u"Intel Processor Architecture") {
        return kUnknown;
    }
    // Windows reports every processor since the Pentium as one.
    if (family >= 5) {
        return QStringLiteral("Pentium");
    }
    if (family == 4) {
        return QStringLiteral("80486");
    }
    if (family == 3) {
        return QStringLiteral("80386");
    }
    return kUnknown;
}

KernelVersion parseKernelRelease(const QString& release) {
    // The second and third numbers are optional. A group that took no part is captured as an empty
    // string, which toInt() turns into 0, so "5.10-rc1" gives 5, 10 and 0.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(release);
    KernelVersion version;
    if (m.hasMatch()) {
        version.major = m.captured(1).toInt();
        version.minor = m.captured(2).toInt();
        version.build = m.captured(3).toInt();
    }
    return version;
}

SystemInfo SystemInfo::current(const QString& tempFolder) {
    SystemInfo info;
    utsname names{};
    QString machine;
    // When uname fails, machine and platform stay empty and the version numbers 0; the steps below
    // turn the empty texts into their unknown names.
    if (uname(&names) == 0) {
        machine = QString::fromLatin1(names.machine);
        info.platform = QString::fromLatin1(names.sysname);
        const KernelVersion version = parseKernelRelease(QString::fromLatin1(names.release));
        info.majorVersion = version.major;
        info.minorVersion = version.minor;
        info.buildNumber = version.build;
    }
    info.platform = orUnknown(info.platform);
    const CpuInfo cpu = parseCpuInfo(readProcFile("/proc/cpuinfo"));
    // Some architectures list no "processor" entries.
    info.processorCount =
        cpu.processors > 0 ? cpu.processors : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    info.architecture = architectureName(machine);
    info.processorType = processorTypeName(machine, cpu.family);
    const MemoryStatus memory = parseMemInfo(readProcFile("/proc/meminfo"));
    info.totalPhysicalMemory = memory.totalPhysical;
    info.availablePhysicalMemory = memory.availablePhysical;
    info.totalSwapMemory = memory.totalSwap;
    info.availableSwapMemory = memory.availableSwap;
    info.computerName = orUnknown(QSysInfo::machineHostName());
    info.userName = orUnknown(accountName());
    info.systemDirectory = kUnknown;
    info.tempDirectory = tempFolder;
    info.windowsDirectory = kUnknown;
    return info;
}

} // namespace kv

#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// The workstation facts an exception report lists. On Linux they come from /proc/cpuinfo,
// /proc/meminfo, uname, the host name and the account name; what Linux has no counterpart for
// (the Windows and system folders) is "Unknown".
struct SystemInfo {
    int processorCount = 0; // processors online
    QString architecture;   // "Intel Processor Architecture", ..., "Unknown Processor Architecture"
    QString processorType;  // "80386", "80486", "Pentium" or "Unknown"
    QString platform;       // the kernel's name, "Linux"
    int majorVersion = 0;   // the kernel release's numbers: 6.1.55 gives 6, 1 and 55
    int minorVersion = 0;
    int buildNumber = 0;
    qint64 totalPhysicalMemory = 0; // bytes
    qint64 availablePhysicalMemory = 0;
    qint64 totalSwapMemory = 0;
    qint64 availableSwapMemory = 0;
    QString computerName;     // the host name, or "Unknown"
    QString userName;         // the account the process runs as, or "Unknown"
    QString systemDirectory;  // "Unknown": Linux has no Windows system folder
    QString tempDirectory;    // ends with "/"
    QString windowsDirectory; // "Unknown"

    // This machine's facts; tempFolder is the process's temporary folder (HostEnvironment).
    static SystemInfo current(const QString& tempFolder);
};

// The memory figures of /proc/meminfo, in bytes; a figure the text lacks stays 0. Available
// memory is MemAvailable, or MemFree on kernels that do not report it.
struct MemoryStatus {
    qint64 totalPhysical = 0;
    qint64 availablePhysical = 0;
    qint64 totalSwap = 0;
    qint64 availableSwap = 0;
};
MemoryStatus parseMemInfo(const QByteArray& meminfo);

// The processor facts of /proc/cpuinfo: the number of "processor" entries and the first
// "cpu family" (0 when absent).
struct CpuInfo {
    int processors = 0;
    int family = 0;
};
CpuInfo parseCpuInfo(const QByteArray& cpuinfo);

// The report's architecture name for uname's machine: "x86_64" gives
// "Intel Processor Architecture"; one the report has no name for gives
// "Unknown Processor Architecture".
QString architectureName(const QString& machine);

// The report's processor type for an x86 family: 3 "80386", 4 "80486", 5 and later "Pentium";
// "Unknown" for other machines.
QString processorTypeName(const QString& machine, int family);

// The first three numbers of a kernel release: "6.1.0-13-amd64" gives 6, 1 and 0; a missing
// number is 0.
struct KernelVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};
KernelVersion parseKernelRelease(const QString& release);

} // namespace kv

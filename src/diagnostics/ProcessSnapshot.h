#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::diagnostics {

// One process as /proc shows it.
struct ProcessEntry {
    std::int64_t pid = 0;
    std::int64_t parentPid = 0;
    // The command name the kernel keeps (at most 15 bytes).
    QString name;
    // The executable's path; empty where it cannot be read (another user's process, a kernel
    // thread, a process that ended meanwhile).
    QString exePath;
    int threadCount = 0;
    // The kernel's scheduling priority: 20 + nice for ordinary processes, below 0 for
    // real-time ones.
    int priority = 0;
    int nice = 0;

    // The file name of the executable, or the command name when its path is unknown.
    QString caption() const;
    // The folder of the executable with a trailing "/"; empty when its path is unknown.
    QString folder() const;
};

// One thread (task) of a process.
struct ThreadEntry {
    std::int64_t tid = 0;
    std::int64_t ownerPid = 0;
    QString name;
    int priority = 0;
    int nice = 0;
};

// Heap flags, as the system viewer shows them.
inline constexpr std::uint32_t kHeapDefault = 1;
inline constexpr std::uint32_t kHeapShared = 2;

// A memory region that holds a process's heap data: the "[heap]" region (the default heap)
// and the anonymous mappings (private, or shared between processes).
struct HeapEntry {
    std::int64_t pid = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool isDefault = false;
    bool isShared = false;
    // The region's name in the maps ("[heap]", "[anon:name]", "/dev/zero (deleted)"), or empty.
    QString name;

    // The region's identity: its start address.
    std::uint64_t heapId() const { return start; }
    std::uint32_t flags() const {
        return (isDefault ? kHeapDefault : 0U) | (isShared ? kHeapShared : 0U);
    }
};

// Block flags: pages in memory, pages reserved but never touched, pages swapped out.
inline constexpr std::uint32_t kBlockFixed = 1;
inline constexpr std::uint32_t kBlockFree = 2;
inline constexpr std::uint32_t kBlockMoveable = 4;

// A run of consecutive pages of a region in the same state.
struct BlockEntry {
    // The block's number within its region, from 1.
    std::uint64_t handle = 0;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t flags = 0;
};

// The fields of a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat line the viewer uses.
struct StatLine {
    std::int64_t pid = 0;
    QString name;
    std::int64_t parentPid = 0;
    int priority = 0;
    int nice = 0;
    int threadCount = 0;
};

// Reads a stat line; the command name may hold blanks and parentheses. Nullopt when the text
// is not one.
std::optional<StatLine> parseStatLine(std::string_view text);

// One line of /proc/<pid>/maps.
struct MapsLine {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool shared = false;
    QString name;
};

// Reads a maps line ("start-end perms offset dev inode [name]"); nullopt when it is not one.
std::optional<MapsLine> parseMapsLine(std::string_view line);

// Snapshots of the processes, threads, heaps and heap blocks of the machine, read from a proc
// file system. Processes come and go while it reads: one that has gone is left out, and what
// another user's process keeps to itself stays empty. Nothing here throws.
//
//   ProcFs proc;
//   for (const ProcessEntry& p : proc.processes()) { ... proc.threads(p.pid) ... }
class ProcFs {
public:
    explicit ProcFs(QString root = QStringLiteral("/proc"));

    // Every process, in the order the proc file system lists them (by process ID).
    std::vector<ProcessEntry> processes() const;
    // The threads of process pid, by thread ID.
    std::vector<ThreadEntry> threads(std::int64_t pid) const;
    // The heap regions of process pid, by address.
    std::vector<HeapEntry> heaps(std::int64_t pid) const;
    // The blocks of heap: runs of pages in memory, swapped out or untouched. Empty where the
    // page states cannot be read, and for regions above kMaxWalkedPages pages.
    std::vector<BlockEntry> blocks(const HeapEntry& heap) const;

    // The largest region whose pages are walked (4 GiB of 4 KiB pages).
    static constexpr std::uint64_t kMaxWalkedPages = std::uint64_t(1) << 20;

private:
    QByteArray m_root;
};

} // namespace kv::diagnostics

/*
 * Reads process, thread and memory data from a proc file system and turns its text lines and
 * binary page table into plain structs. Small helpers fetch the raw bytes and give back an empty
 * result on failure; the two line parsers then move a string_view forward, number by number and
 * word by word. Empty text does not parse, so a process that has ended drops out of a listing the
 * same way as a malformed line. Nothing is cached between calls: a block walk takes a region from
 * an earlier heap listing, which may have changed since.
 */
#include "diagnostics/ProcessSnapshot.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kv::diagnostics {

namespace {

// A stat line is a few hundred bytes; a longer one is cut and then fails to parse.
constexpr std::size_t kStatBufferSize = 1024;
// Pages read from pagemap per call.
constexpr std::size_t kPagemapChunk = 4096;
// In a pagemap entry, bit 63 marks a page in memory and bit 62 a page in swap.
constexpr std::uint64_t kPagePresent = std::uint64_t(1) << 63;
constexpr std::uint64_t kPageSwapped = std::uint64_t(1) << 62;

// Closes its descriptor on every way out of a reader. Copying is deleted because two owners would
// close the same number twice, and by then it could belong to another file.
class FileDescriptor {
public:
    explicit FileDescriptor(const QByteArray& path)
        : m_fd(::open(path.constData(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The numeric entries of a proc folder, ascending; empty when it cannot be read.
std::vector<std::int64_t> numericEntries(const QByteArray& folder) {
    std::vector<std::int64_t> ids;
    const Dir dir(::opendir(folder.constData()));
    if (!dir) {
        return ids;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        std::int64_t id = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        // The whole name must be a number: "12ab" stops before the end, "self" fails at once, and
        // from_chars would accept "-5", which the test for id > 0 drops.
        if (error == std::errc() && end == name.data() + name.size() && id > 0) {
            ids.push_back(id);
        }
    }
    // readdir promises no order, and the listings are meant to run by ID.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The start of a small file (up to the buffer's size); empty when it cannot be read.
std::string_view readSmallFile(const QByteArray& path, std::array<char, kStatBufferSize>& buffer) {
    const FileDescriptor file(path);
    if (!file.isOpen()) {
        return {};
    }
    std::size_t total = 0;
    // One read may bring fewer bytes than asked for, so it repeats until the end of the file or a
    // full buffer.
    while (total < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + total, buffer.size() - total);
        if (got < 0) {
            return {}; // the process went while we read
        }
        if (got == 0) {
            break;
        }
        total += std::size_t(got);
    }
    // The view points into the caller's buffer, so it must be parsed before that buffer is filled
    // again.
    return {buffer.data(), total};
}

// A whole file of any length; empty when it cannot be read.
QByteArray readWholeFile(const QByteArray& path) {
    const FileDescriptor file(path);
    QByteArray bytes;
    if (!file.isOpen()) {
        return bytes;
    }
    constexpr qsizetype kChunk = 64 * 1024;
    for (;;) {
        const qsizetype used = bytes.size();
        // Files in /proc report no useful size, so the array grows by a chunk before each read and
        // is trimmed to what arrived.
        bytes.resize(used + kChunk);
        const ssize_t got = ::read(file.get(), bytes.data() + used, std::size_t(kChunk));
        if (got <= 0) {
            bytes.resize(used);
            // A failed read discards what came before it, so a caller never mistakes part of a
            // file for the whole.
            return got < 0 ? QByteArray() : bytes;
        }
        bytes.resize(used + qsizetype(got));
    }
}

QString readLink(const QByteArray& path) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
    // readlink cuts a long target silently and adds no terminating NUL; a result that fills the
    // buffer may be cut, so it counts as unreadable.
    if (length <= 0 || std::size_t(length) >= target.size()) {
        return {};
    }
    return QString::fromUtf8(target.data(), qsizetype(length));
}

QByteArray number(std::int64_t value) {
    return QByteArray::number(qlonglong(value));
}

// Skips blanks, reads a number and moves rest behind it. The number must end at a blank, a newline
// or the end of the text: "12x" gives false, though value and rest have already changed, so
// callers give up on false.
template <typename T> bool readNumber(std::string_view& rest, T& value, int base = 10) {
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (error != std::errc() || end == rest.data()) {
        return false;
    }
    rest.remove_prefix(std::size_t(end - rest.data()));
    return rest.empty() || rest.front() == ' ' || rest.front() == '\n';
}

// Steps over one word and leaves rest at the blank or newline behind it. False when no word is
// left on the line.
bool skipWord(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    const std::size_t blank = rest.find_first_of(" \n");
    if (blank == 0 || rest.empty()) {
        return false;
    }
    rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
    return true;
}

} // namespace

QString ProcessEntry::caption() const {
    if (exePath.isEmpty()) {
        return name;
    }
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole path is returned.
    return exePath.mid(exePath.lastIndexOf(u'/') + 1);
}

QString ProcessEntry::folder() const {
    const qsizetype slash = exePath.lastIndexOf(u'/');
    return slash < 0 ? QString() : exePath.left(slash + 1);
}

std::optional<StatLine> parseStatLine(std::string_view text) {
    // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice num_threads ...": comm may hold anything but a NUL,
    // so it ends at the last ")".
    StatLine line;
    std::string_view rest = text;
    const std::size_t open = rest.find(" (");
    const std::size_t close = rest.rfind(')');
    // Also keeps the name's length below from wrapping around. In "7 (a) b) S 1", open is 1 and
    // close is 7, so the name is the 4 characters from index 3: "a) b".
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
        return std::nullopt;
    }
    std::string_view pidText = rest.substr(0, open);
    if (!readNumber(pidText, line.pid) || !pidText.empty()) {
        return std::nullopt;
    }
    const std::string_view name = rest.substr(open + 2, close - open - 2);
    line.name = QString::fromUtf8(name.data(), qsizetype(name.size()));
    rest.remove_prefix(close + 1);
    if (!skipWord(rest) || !readNumber(rest, line.parentPid)) { // state, ppid
        return std::nullopt;
    }
    // Steps over 13 fields, which leaves rest in front of field 18, the priority.
    for (int field = 5; field <= 17; ++field) { // pgrp .. cstime
        if (!skipWord(rest)) {
            return std::nullopt;
        }
    }
    if (!readNumber(rest, line.priority) || !readNumber(rest, line.nice) ||
        !readNumber(rest, line.threadCount)) {
        return std::nullopt;
    }
    return line;
}

std::optional<MapsLine> parseMapsLine(std::string_view line) {
    MapsLine region;
    std::string_view rest = line;
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view startText = rest.substr(0, dash);
    rest.remove_prefix(dash + 1);
    if (!readNumber(startText, region.start, 16) || !startText.empty() ||
        !readNumber(rest, region.end, 16) || region.end < region.start) {
        return std::nullopt;
    }
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    // The permissions, such as "rw-p", come next; their fourth character is read below and must
    // exist.
    if (rest.size() < 4) {
        return std::nullopt;
    }
    region.shared = rest[3] == 's';
    for (int field = 0; field < 4; ++field) { // perms offset dev inode
        if (!skipWord(rest)) {
            return std::nullopt;
        }
    }
    // The name is the rest of the line, blanks included, as in "/dev/zero (deleted)". A region
    // without a name leaves it empty.
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.back() == '\n') {
        rest.remove_suffix(1);
    }
    region.name = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    return region;
}

// Paths are built by appending straight to the root, so it must end with a slash.
ProcFs::ProcFs(QString root) : m_root(root.toUtf8()) {
    if (!m_root.endsWith('/')) {
        m_root.append('/');
    }
}

std::vector<ProcessEntry> ProcFs::processes() const {
    std::vector<ProcessEntry> list;
    std::array<char, kStatBufferSize> buffer{};
    for (const std::int64_t pid : numericEntries(m_root)) {
        const QByteArray folder = m_root + number(pid) + '/';
        // One buffer serves all processes: the parser copies the name into a QString, so nothing
        // refers to the buffer when it is refilled.
        const std::optional<StatLine> stat = parseStatLine(readSmallFile(folder + "stat", buffer));
        if (!stat || stat->pid != pid) {
            continue; // gone since the listing
        }
        ProcessEntry entry;
        entry.pid = pid;
        entry.parentPid = stat->parentPid;
        entry.name = stat->name;
        entry.threadCount = stat->threadCount;
        entry.priority = stat->priority;
        entry.nice = stat->nice;
        // An unreadable link only leaves the path empty; the process stays in the list.
        entry.exePath = readLink(folder + "exe");
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<ThreadEntry> ProcFs::threads(std::int64_t pid) const {
    std::vector<ThreadEntry> list;
    std::array<char, kStatBufferSize> buffer{};
    const QByteArray tasks = m_root + number(pid) + "/task/";
    for (const std::int64_t tid : numericEntries(tasks)) {
        const std::optional<StatLine> stat =
            parseStatLine(readSmallFile(tasks + number(tid) + "/stat", buffer));
        if (!stat || stat->pid != tid) {
            continue;
        }
        list.push_back({tid, pid, stat->name, stat->priority, stat->nice});
    }
    return list;
}

std::vector<HeapEntry> ProcFs::heaps(std::int64_t pid) const {
    std::vector<HeapEntry> list;
    const QByteArray maps = readWholeFile(m_root + number(pid) + "/maps");
    const std::string_view text(maps.constData(), std::size_t(maps.size()));
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find('\n', from);
        if (to == std::string_view::npos) {
            to = text.size();
        }
        const std::optional<MapsLine> region = parseMapsLine(text.substr(from, to - from));
        // After a last line without a newline this lies past the end of the text, which ends the
        // loop.
        from = to + 1;
        if (!region) {
            continue;
        }
        // Keeps the main heap and memory not backed by an ordinary file; mapped programs,
        // libraries and stacks carry other names and are left out.
        const bool isHeap = region->name == QLatin1String("[heap]");
        const bool anonymous = region->name.isEmpty() ||
                               region->name.startsWith(QLatin1String("[anon:")) ||
                               region->name.startsWith(QLatin1String("/dev/zero"));
        if (isHeap || anonymous) {
            list.push_back({pid, region->start, region->end, isHeap, region->shared, region->name});
        }
    }
    return list;
}

std::vector<BlockEntry> ProcFs::blocks(const HeapEntry& heap) const {
    std::vector<BlockEntry> list;
    const auto pageSize = std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t pages = (heap.end - heap.start) / pageSize;
    // The page arithmetic below needs a start on a page boundary, and the limit bounds the time
    // and the length of the list.
    if (pages == 0 || pages > kMaxWalkedPages || heap.start % pageSize != 0) {
        return list;
    }
    const FileDescriptor pagemap(m_root + number(heap.pid) + "/pagemap");
    if (!pagemap.isOpen()) {
        return list;
    }
    std::vector<std::uint64_t> entries(kPagemapChunk);
    // pagemap holds one 8-byte entry per virtual page, so the page number gives the file offset:
    // with 4 KiB pages, start 0x10000 is page 16, at offset 128.
    const std::uint64_t firstPage = heap.start / pageSize;
    for (std::uint64_t done = 0; done < pages;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kPagemapChunk, pages - done));
        const ssize_t got = ::pread(pagemap.get(), entries.data(), want * sizeof(std::uint64_t),
                                    off_t((firstPage + done) * sizeof(std::uint64_t)));
        if (got <= 0 || std::size_t(got) % sizeof(std::uint64_t) != 0) {
            return {}; // the process went, or its pages are not ours to see: nothing half-done
        }
        const std::size_t read = std::size_t(got) / sizeof(std::uint64_t);
        for (std::size_t i = 0; i < read; ++i) {
            const std::uint64_t entry = entries[i];
            const std::uint32_t flags = (entry & kPagePresent)   ? kBlockFixed
                                        : (entry & kPageSwapped) ? kBlockMoveable
                                                                 : kBlockFree;
            const std::uint64_t address = heap.start + (done + i) * pageSize;
            // Extends the last run while the state stays the same, also across two reads. Two
            // present pages and an untouched one, at 4 KiB each, give block 1 with 8192 bytes and
            // block 2 with 4096.
            if (!list.empty() && list.back().flags == flags) {
                list.back().size += pageSize;
            } else {
                list.push_back({list.size() + 1, address, pageSize, flags});
            }
        }
        // Advances by the entries received, not those wanted, so a short read goes on where it
        // stopped.
        done += read;
    }
    return list;
}

} // namespace kv::diagnostics

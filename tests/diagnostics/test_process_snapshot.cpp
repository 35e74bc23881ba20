// The process snapshot layer: the tree placement over synthetic snapshots, the proc file
// system of a real child process, and a made-up proc folder with gone and damaged entries.
#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/ProcessTree.h"
#include "diagnostics/SnapshotDetails.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace kv::diagnostics {
namespace {

// Sets just what tree placement and its test cases need; the other members keep their defaults.
ProcessEntry process(std::int64_t pid, std::int64_t parentPid, const char* name) {
    ProcessEntry entry;
    entry.pid = pid;
    entry.parentPid = parentPid;
    entry.name = QString::fromLatin1(name);
    return entry;
}

// In each expected pair the first number is the process's index in the snapshot and the second its
// parent's index there, or -1 for the top level. The list is compared in order, so it also fixes
// that a parent is placed before its children, which lets a view add nodes one by one.
TEST(ProcessTree, PlacesInTwoPasses) {
    const struct {
        const char* what;
        std::vector<ProcessEntry> snapshot;
        std::vector<TreePlacement> placed;
    } cases[] = {
        {"parents first",
         {process(1, 0, "init"), process(5, 1, "sh"), process(7, 5, "ps")},
         {{0, -1}, {1, 0}, {2, 1}}},
        {"a child before its parent waits for the second pass",
         {process(7, 5, "ps"), process(5, 0, "sh")},
         {{1, -1}, {0, 1}}},
        {"orphans go to the top level",
         {process(1, 0, "init"), process(9, 999, "orphan")},
         {{0, -1}, {1, -1}}},
        {"its own parent is never placed", {process(4, 4, "self"), process(5, 4, "child")}, {}},
        {"a cycle is never placed",
         {process(2, 3, "a"), process(3, 2, "b"), process(1, 0, "init")},
         {{2, -1}}},
        {"a third generation listed youngest first is left out",
         {process(9, 7, "grandchild"), process(7, 5, "child"), process(5, 0, "parent")},
         {{2, -1}, {1, 2}}},
        {"the first node of a pid is the parent",
         {process(3, 0, "a"), process(3, 0, "b"), process(8, 3, "c")},
         {{0, -1}, {1, -1}, {2, 0}}},
        {"empty", {}, {}},
    };
    // In the youngest-first case, pass one places only "parent". In pass two "grandchild" is tried
    // first, while "child" is still unplaced, and is dropped; then "child" finds its parent. There
    // is no third pass. Self-parents and cycles drop out the same way: their parent is in the
    // snapshot but not yet placed. A parent missing from the snapshot, such as 999, leads to the
    // top level instead.
    for (const auto& c : cases) {
        EXPECT_EQ(placeProcessTree(c.snapshot), c.placed) << c.what;
    }
}

// A process name may itself hold spaces and parentheses, so it has to end at the last ')' of the
// line. In the second case the name is "a) S 1 (b) c" and the parent is 3, not the 1 inside the
// name. Priority, nice and thread count are fields 18 to 20; a line may end after them, but one
// that stops earlier is refused.
TEST(ProcessSnapshot, ReadsStatLines) {
    const struct {
        const char* line;
        bool valid;
        std::int64_t pid;
        const char* name;
        std::int64_t parentPid;
        int priority, nice, threads;
    } cases[] = {
        {"8140 (cat) R 8137 8137 3446 0 -1 4194304 101 0 0 0 0 0 0 0 20 0 1 0 3361510 6184960\n",
         true, 8140, "cat", 8137, 20, 0, 1},
        {"12 (a) S 1 (b) c) S 3 1 1 0 -1 0 0 0 0 0 0 0 0 0 -2 -20 4 0", true, 12, "a) S 1 (b) c", 3,
         -2, -20, 4},
        {"5 (x y) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 39 19 17", true, 5, "x y", 1, 39, 19, 17},
        {"5 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0", false, 0, "", 0, 0, 0, 0},
        {"5 (x) S one 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1", false, 0, "", 0, 0, 0, 0},
        {"x5 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1", false, 0, "", 0, 0, 0, 0},
        {"5 x S 1", false, 0, "", 0, 0, 0, 0},
        {"", false, 0, "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::optional<StatLine> line = parseStatLine(c.line);
        ASSERT_EQ(line.has_value(), c.valid) << c.line;
        // For refused lines the remaining columns of the table are fillers and are not compared.
        if (line) {
            EXPECT_EQ(line->pid, c.pid) << c.line;
            EXPECT_EQ(line->name, QString::fromLatin1(c.name)) << c.line;
            EXPECT_EQ(line->parentPid, c.parentPid) << c.line;
            EXPECT_EQ(line->priority, c.priority) << c.line;
            EXPECT_EQ(line->nice, c.nice) << c.line;
            EXPECT_EQ(line->threadCount, c.threads) << c.line;
        }
    }
}

// The fourth permission letter tells a shared mapping ('s') from a private one ('p'). The name is
// the rest of the line after the inode, inner spaces included and the line end removed; without
// one the region is valid and unnamed.
TEST(ProcessSnapshot, ReadsMapsLines) {
    const auto heap = parseMapsLine("55d4c2a1b000-55d4c2a3c000 rw-p 00000000 00:00 0    [heap]");
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap->start, 0x55d4c2a1b000U);
    EXPECT_EQ(heap->end, 0x55d4c2a3c000U);
    EXPECT_FALSE(heap->shared);
    EXPECT_EQ(heap->name, QStringLiteral("[heap]"));
    const auto zero = parseMapsLine("7f00-8000 rw-s 00000000 00:01 1025  /dev/zero (deleted)\n");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->shared);
    EXPECT_EQ(zero->name, QStringLiteral("/dev/zero (deleted)"));
    const auto anonymous = parseMapsLine("7f00-8000 ---p 00000000 00:00 0");
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->name.isEmpty());
    // In turn: nothing at all, no end address, an end below the start, a range alone, an address
    // that is not hexadecimal, and no inode.
    for (const char* bad : {"", "7f00 rw-p 0 00:00 0", "8000-7f00 rw-p 0 00:00 0", "7f00-8000",
                            "zz-8000 rw-p 0 00:00 0", "7f00-8000 rw-p 0 00:00"}) {
        EXPECT_FALSE(parseMapsLine(bad)) << bad;
    }
}

TEST(ProcessSnapshot, ShowsDetailsAsTheViewerWordsThem) {
    const struct {
        std::uint32_t flags;
        // none
        const char* text;
    } flags[] = {{1, "FIXED"}, {2, "FREE"}, {4, "MOVEABLE"}, {8, "8"}, {3, "3"}, {0xAB, "AB"}};
    // A word is shown just for a value that equals one of the three known flags. Anything else
    // appears as upper-case hexadecimal: 3 is not split into FIXED and FREE, and 0xAB becomes
    // "AB".
    for (const auto& c : flags) {
        EXPECT_EQ(blockFlagsText(c.flags), QString::fromLatin1(c.text)) << c.flags;
    }
    const HeapEntry both{1, 0x1000, 0x2000, true, true, QString()};
    EXPECT_EQ(heapDetails(&both), (DetailRows{{QStringLiteral("DEFAULT"), QStringLiteral("YES")},
                                              {QStringLiteral("SHARED"), QStringLiteral("YES")}}));
    const BlockEntry block{3, 0x7fab0000, 8192, 8};
    EXPECT_EQ(blockDetails(&block)[1].second, QStringLiteral("7FAB0000"));
    // With no block selected the rows keep their labels and have empty values, so a caller can
    // still index them.
    EXPECT_EQ(blockDetails(nullptr)[2], std::make_pair(QStringLiteral("Flags"), QString()));
    // A count of zero leaves the caption bare instead of adding "(0)".
    EXPECT_EQ(sectionCaption(QStringLiteral("Heap blocks"), 0), QStringLiteral("Heap blocks"));
    EXPECT_EQ(sectionCaption(QStringLiteral("Heap blocks"), 12),
              QStringLiteral("Heap blocks (12)"));
}

// A child with a second thread, which says "ready" once both run.
class ChildProcess : public ::testing::Test {
protected:
    // The output goes to a pipe, where Python would hold it back in a buffer; flush=True makes
    // "ready" arrive at once. It is printed after the thread has started, so a test that sees it
    // can count on two threads. The sleeps end after 60 seconds, so the child also goes away if it
    // is not killed.
    void SetUp() override {
        child.setProgram(QStringLiteral("/usr/bin/python3"));
        child.setArguments(
            {QStringLiteral("-c"), QStringLiteral("import threading, time\n"
                                                  "data = bytearray(1 << 20)\n"
                                                  "threading.Thread(target=time.sleep, args=(60,), "
                                                  "daemon=True).start()\n"
                                                  "print('ready', flush=True)\n"
                                                  "time.sleep(60)\n")});
        child.start();
        ASSERT_TRUE(child.waitForStarted()) << child.errorString().toStdString();
        ASSERT_TRUE(child.waitForReadyRead(10000));
        ASSERT_EQ(child.readAll().trimmed(), QByteArray("ready"));
        // Kept as a copy because QProcess reports 0 once the child has ended, and the test of a
        // gone process still needs the number then.
        pid = child.processId();
    }
    // Runs even when an assertion in SetUp failed. Waiting after the kill collects the child, so
    // that no zombie stays in the process list for the next test.
    void TearDown() override {
        child.kill();
        child.waitForFinished();
    }

    QProcess child;
    std::int64_t pid = 0;
    ProcFs proc;
};

TEST_F(ChildProcess, IsListedUnderTheTestWithItsThreads) {
    const std::vector<ProcessEntry> all = proc.processes();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
    ASSERT_NE(found, all.end());
    // QProcess starts the program directly, without a shell between, so the parent is this test
    // process.
    EXPECT_EQ(found->parentPid, std::int64_t(::getpid()));
    EXPECT_EQ(found->threadCount, 2);
    // On many systems python3 is a link to a versioned binary, and the exe link names the resolved
    // file. Hence the comparison of the beginning alone, here and for the caption.
    EXPECT_TRUE(found->exePath.startsWith(QStringLiteral("/usr/bin/python3")))
        << found->exePath.toStdString();
    EXPECT_EQ(found->folder(), QStringLiteral("/usr/bin/"));
    EXPECT_TRUE(found->caption().startsWith(QStringLiteral("python3")));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));

    const std::vector<ThreadEntry> threads = proc.threads(pid);
    ASSERT_EQ(threads.size(), 2U);
    EXPECT_EQ(threads[0].tid, pid) << "the main thread carries the process ID";
    EXPECT_NE(threads[1].tid, pid);
    for (const ThreadEntry& t : threads) {
        EXPECT_EQ(t.ownerPid, pid);
        // Linux reports the priority of a normally scheduled thread as 20 plus its nice value. A
        // real-time thread would not fit this, but the child does not ask for such scheduling.
        EXPECT_EQ(t.priority, 20 + t.nice);
    }
}

TEST_F(ChildProcess, ItsHeapBlocksCoverTheRegion) {
    const std::vector<HeapEntry> heaps = proc.heaps(pid);
    ASSERT_FALSE(heaps.empty());
    const auto main =
        std::find_if(heaps.begin(), heaps.end(), [](const HeapEntry& h) { return h.isDefault; });
    ASSERT_NE(main, heaps.end()) << "python allocates from [heap]";
    EXPECT_EQ(main->name, QStringLiteral("[heap]"));
    EXPECT_EQ(std::count_if(heaps.begin(), heaps.end(), [](const auto& h) { return h.isDefault; }),
              1);
    for (const HeapEntry& h : heaps) {
        EXPECT_EQ(h.pid, pid);
        EXPECT_LT(h.start, h.end);
    }

    // The region's bounds were read a moment earlier. They still hold because the child is asleep
    // in both threads and its heap does not grow or shrink in between.
    const std::vector<BlockEntry> blocks = proc.blocks(*main);
    ASSERT_FALSE(blocks.empty());
    // Holds the address where the next block has to begin. Starting at the region's start, adding
    // each size and ending exactly at its end proves that the blocks leave no gap and do not
    // overlap.
    std::uint64_t next = main->start;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Handles are numbered from 1 in address order.
        EXPECT_EQ(blocks[i].handle, i + 1);
        EXPECT_EQ(blocks[i].address, next);
        EXPECT_TRUE(blocks[i].flags == kBlockFixed || blocks[i].flags == kBlockFree ||
                    blocks[i].flags == kBlockMoveable);
        if (i > 0) {
            EXPECT_NE(blocks[i].flags, blocks[i - 1].flags) << "runs of one state are merged";
        }
        next += blocks[i].size;
    }
    EXPECT_EQ(next, main->end);
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](const auto& b) { return b.flags == kBlockFixed; }));
}

TEST_F(ChildProcess, OnceGoneReadsAsEmpty) {
    // Read while the child is alive, because blocks() below needs a region of a process that has
    // since gone, as when a user picks a heap from an older listing.
    const std::vector<HeapEntry> heaps = proc.heaps(pid);
    ASSERT_FALSE(heaps.empty());
    child.kill();
    // Until its parent has waited for it, a killed process stays in the proc folder as a zombie
    // and would still be listed.
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_TRUE(proc.threads(pid).empty());
    EXPECT_TRUE(proc.heaps(pid).empty());
    EXPECT_TRUE(proc.blocks(heaps.front()).empty());
    const std::vector<ProcessEntry> all = proc.processes();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == pid; }));
}

// Creates missing parent folders first, so tests can name deep paths directly. The file is written
// out and closed when it goes out of scope. A failed assertion here leaves this function but not
// the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ProcessSnapshot, ListsWhatCanBeReadOfAProcFolder) {
    // Another user's process (no exe link, no maps), a process gone after the listing (a
    // folder without stat), a damaged stat, one whose stat names another pid, other entries.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    writeFile(r + QStringLiteral("/1/stat"),
              "1 (systemd) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n");
    // Threads are read from the task folder, apart from the process's own stat, so the one thread
    // expected of process 1 needs this file.
    writeFile(r + QStringLiteral("/1/task/1/stat"),
              "1 (systemd) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n");
    QDir().mkpath(r + QStringLiteral("/30/task"));
    writeFile(r + QStringLiteral("/31/stat"), "31 (broken");
    // The folder says 32 and the line says 99. Such an entry is skipped, since neither number can
    // be taken as the process's own.
    writeFile(r + QStringLiteral("/32/stat"),
              "99 (other) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n");
    writeFile(r + QStringLiteral("/self/stat"), "x");
    writeFile(r + QStringLiteral("/meminfo"), "MemTotal: 1 kB\n");
    // Four of these regions count as heaps: [heap], the shared /dev/zero mapping, the named
    // anonymous one and the unnamed one. The library and the stack are left out, and the garbage
    // line is skipped without ending the read.
    writeFile(r + QStringLiteral("/1/maps"),
              "1000-3000 rw-p 00000000 00:00 0   [heap]\n"
              "garbage line\n"
              "4000-5000 r-xp 00000000 08:01 42  /usr/lib/libc.so\n"
              "6000-8000 rw-s 00000000 00:01 7   /dev/zero (deleted)\n"
              "9000-a000 rw-p 00000000 00:00 0   [anon:scratch]\n"
              "b000-c000 rw-p 00000000 00:00 0   [stack]\n"
              "d000-e000 rw-p 00000000 00:00 0\n");

    const ProcFs proc(r);
    const std::vector<ProcessEntry> all = proc.processes();
    // Stops the test on any other size, because the lines below index the first entry.
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].pid, 1);
    EXPECT_EQ(all[0].caption(), QStringLiteral("systemd"));
    // Without an exe link there is no path to take a folder from, while the caption falls back on
    // the name in the stat line.
    EXPECT_TRUE(all[0].folder().isEmpty());
    EXPECT_EQ(proc.threads(1).size(), 1U);
    EXPECT_TRUE(proc.threads(30).empty());
    EXPECT_TRUE(proc.heaps(30).empty());

    QStringList heaps;
    for (const HeapEntry& h : proc.heaps(1)) {
        // Packs a heap into one text: its start in upper-case hexadecimal, then D for default and
        // S for shared, with '-' where a flag is not set. The region at 6000 thus reads "6000 -S".
        heaps << heapCaption(h) + u' ' + (h.isDefault ? u'D' : u'-') + (h.isShared ? u'S' : u'-');
    }
    EXPECT_EQ(heaps, QStringList({QStringLiteral("1000 D-"), QStringLiteral("6000 -S"),
                                  QStringLiteral("9000 --"), QStringLiteral("D000 --")}));
    EXPECT_TRUE(proc.blocks(proc.heaps(1).front()).empty()) << "no pagemap to read";
}

} // namespace
} // namespace kv::diagnostics

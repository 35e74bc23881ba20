/*
 * Checks the worker pools, their items and the notify window with real threads. A TestItem waits
 * at a Gate, fails or ticks as told, and a Log turns the kernel's notifications into lines of
 * text, so the order of events can be compared as a list. The main thread plays the window's
 * thread: workers block until their notifications are answered there, which happens while
 * test::waitUntil() lets events through, so a plain blocking wait on the main thread would stall
 * them. A normal item gives queued, started, finished and ended, with failed and another started
 * for a retry, and destroyed at the end if the pool frees it.
 */
#include "common/Exceptions.h"
#include "kernel/CustomThreadedKernel.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "kernel/ExceptionCapture.h"
#include "kernel/KVNotifyWindow.h"
#include "kernel/KVThreadPool.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kv {
namespace {

// An exception class of the tests' own, so a line such as "ETestFailure: run 1 failed" shows that
// both class and message came through the pool unchanged.
KV_DECLARE_EXCEPTION(ETestFailure, Exception);

// Generous: only a hang should ever reach it, and ThreadSanitizer slows everything down.
constexpr int kPatience = 60000;

// Holds a run until the test lets it go.
class Gate {
public:
    // A gate stays open once opened. Opening it again does no harm, and a wait() that starts later
    // returns at once, so the two calls may come in either order. Notifying under the lock keeps a
    // waiter from going on before notify_all has returned.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The condition covers both a gate that was opened before the wait began and a wake-up
        // without a cause.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What happened to the items, as "<event> <item>" lines in order, from any thread.
class Log {
public:
    void add(const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    }
    // Also drops a failure armed with raiseAt(), so raiseAt() has to come after clear(). The
    // remembered main thread stays.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_wrongThread.clear();
        m_queuedOffMainThread = 0;
        m_raisePrefix.clear();
        m_raise = nullptr;
    }
    // The first listener whose line starts with prefix calls raise once it has logged it.
    void raiseAt(const QString& prefix, std::function<void()> raise) {
        std::lock_guard lock(m_mutex);
        m_raisePrefix = prefix;
        m_raise = std::move(raise);
    }
    // Records the kernel's notifications; every listener but the queued one must run on the
    // thread that creates the log (the main thread).
    void listenTo(TCustomThreadedKernel& kernel);

    // A deep copy: sharing Qt's data between threads hides the ordering from ThreadSanitizer.
    QStringList lines() const {
        std::lock_guard lock(m_mutex);
        QStringList copy;
        copy.reserve(m_lines.size());
        for (const QString& line : m_lines) {
            copy << QString(line.constData(), line.size());
        }
        return copy;
    }
    QStringList linesOf(const QString& item) const {
        // Compares the second word of the line: "progress X 2" belongs to "X". A failure with
        // details has "X:" there and is therefore not found under "X".
        QStringList own;
        for (const QString& line : lines()) {
            if (line.section(u' ', 1, 1) == item) {
                own << line;
            }
        }
        return own;
    }
    // Counts whole lines, so "failed X" does not match "failed X: ETestFailure: run 1 failed";
    // countStartingWith() is for such lines.
    int count(const QString& line) const { return static_cast<int>(lines().count(line)); }
    int countStartingWith(const QString& prefix) const {
        int n = 0;
        for (const QString& line : lines()) {
            n += line.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }
    bool contains(const QString& line) const { return count(line) > 0; }
    // Lines whose listener ran on an unexpected thread.
    QStringList wrongThread() const {
        std::lock_guard lock(m_mutex);
        return m_wrongThread;
    }
    int queuedOffMainThread() const {
        std::lock_guard lock(m_mutex);
        return m_queuedOffMainThread;
    }

private:
    void onMain(const QString& line) {
        // add() locks the mutex itself, and std::mutex cannot be locked twice by one thread, so it
        // has to finish before the block below takes the lock. It also means that the line is
        // logged even when the listener then throws.
        add(line);
        std::function<void()> raise;
        {
            std::lock_guard lock(m_mutex);
            if (std::this_thread::get_id() != m_mainThread) {
                m_wrongThread << line;
            }
            if (m_raise && line.startsWith(m_raisePrefix)) {
                // Swapping with the empty local disarms the failure, so it fires once. With
                // "started X" armed, the first run's listener throws and the one for the retry
                // does not.
                raise.swap(m_raise);
            }
        }
        if (raise) {
            // Runs after the lock is released, so the code called is free to write to the log
            // itself.
            raise();
        }
    }

    const std::thread::id m_mainThread = std::this_thread::get_id();
    // Guards the members below it; mutable because the const readers lock it as well.
    mutable std::mutex m_mutex;
    QStringList m_lines;
    QStringList m_wrongThread;
    int m_queuedOffMainThread = 0;
    QString m_raisePrefix;
    std::function<void()> m_raise;
};

// A unit of work whose runs the test steers: held at a gate, failing, ticking progress.
class TestItem : public TKVThreadPoolItem {
public:
    // The steering methods below set plain members that a worker reads without a lock, so they
    // have to be called before the item is queued. The log is held by reference and must outlive
    // the item.
    TestItem(TKVNotifyWindow& window, Log& log, QString name, quint16 maxRetries = 0)
        : TKVThreadPoolItem(window, maxRetries), m_log(log), m_name(std::move(name)) {}
    ~TestItem() override {
        // Logged before the gate opens, so whoever waits for the destruction finds the line
        // already there.
        m_log.add(QStringLiteral("destroyed ") + m_name);
        if (m_destroyedGate != nullptr) {
            m_destroyedGate->open();
        }
    }

    const QString& name() const { return m_name; }
    // Only run 1 stops at the gate. Retries run on the main thread, where waiting would keep
    // events from being handled.
    void holdFirstRunAt(Gate& gate) { m_gate = &gate; }
    // The first count runs fail, by default with an ETestFailure, otherwise through raise.
    void failRuns(int count, std::function<void()> raise = {}) {
        // With count 1, run 1 fails and run 2 succeeds; with 9 and two retries, the three runs
        // that take place fail.
        m_failingRuns = count;
        m_raise = std::move(raise);
    }
    void tickWhileHeld() { m_progress = true; }
    void openWhenDestroyed(Gate& gate) { m_destroyedGate = &gate; }
    // Which runs ran on the given thread, in order; read once the item finished.
    std::vector<bool> runsOn(std::thread::id thread) const {
        std::vector<bool> on;
        for (std::thread::id runner : m_runThreads) {
            on.push_back(runner == thread);
        }
        return on;
    }

    void Execute(TKVThreadPoolWorker* worker) override {
        TKVThreadPoolItem::Execute(worker);
        // Needs no lock, because the runs of one item follow each other and the list is read after
        // the last of them.
        m_runThreads.push_back(std::this_thread::get_id());
        if (m_progress) {
            // A QTimer can be started and stopped only on the thread it lives in, so the worker
            // has this done through the window. call() returns when the timer has been started.
            NotifyWindow().call([this] { ProgressTimer()->start(); });
        }
        if (m_gate != nullptr && RunCount() == 1) {
            m_gate->wait();
        }
        if (m_progress) {
            // Stopped before the run ends, and call() waits for it, so no tick follows the
            // finished notification.
            NotifyWindow().call([this] { ProgressTimer()->stop(); });
        }
        if (RunCount() <= m_failingRuns) {
            if (m_raise) {
                // Expected to throw. If it returned, the ETestFailure below would still make the
                // run fail.
                m_raise();
            }
            throw ETestFailure(QStringLiteral("run %1 failed").arg(RunCount()));
        }
    }

private:
    Log& m_log;
    const QString m_name;
    Gate* m_gate = nullptr;
    Gate* m_destroyedGate = nullptr;
    int m_failingRuns = 0;
    std::function<void()> m_raise;
    bool m_progress = false;
    std::vector<std::thread::id> m_runThreads;
};

QString nameOf(TKVThreadPoolItem* item) {
    // The cast is unchecked, so a kernel that a Log listens to may be given nothing but TestItems.
    return static_cast<TestItem*>(item)->name();
}

// Defined here rather than in the class because nameOf() needs the complete TestItem. The
// listeners keep a pointer to the log, so it has to outlive the kernel.
void Log::listenTo(TCustomThreadedKernel& kernel) {
    // Builds one listener per event name; the name is copied into it, since the argument is gone
    // by the time the event arrives.
    const auto onEvent = [this](const QString& event) {
        return [this, event](QObject*, TKVThreadPoolItem* item) {
            onMain(event + u' ' + nameOf(item));
        };
    };
    kernel.setOnItemStarted(onEvent(QStringLiteral("started")));
    kernel.setOnItemFinished(onEvent(QStringLiteral("finished")));
    kernel.setOnItemEnded(onEvent(QStringLiteral("ended")));
    kernel.setOnItemAborted(onEvent(QStringLiteral("aborted")));
    kernel.setOnItemError([this](QObject*, TKVThreadPoolItem* item) {
        // Read while the failure is being reported, because the item no longer holds an exception
        // once it has ended. A failed message sent by hand carries none, and the line is then just
        // "failed X".
        const Exception* failure = item->FailException();
        onMain(QStringLiteral("failed ") + nameOf(item) +
               (failure != nullptr ? QStringLiteral(": ") + failure->className() +
                                         QStringLiteral(": ") + failure->message()
                                   : QString()));
    });
    kernel.setOnItemProgress([this](QObject*, TKVThreadPoolItem* item, qint32 ticks) {
        onMain(QStringLiteral("progress %1 %2").arg(nameOf(item)).arg(ticks));
    });
    kernel.setOnItemQueued([this](QObject*, TKVThreadPoolItem* item) {
        // Goes through add() instead of onMain(), because this listener runs on whichever thread
        // queues the item. That is no wrong thread, and it cannot trigger raiseAt().
        add(QStringLiteral("queued ") + nameOf(item));
        if (std::this_thread::get_id() != m_mainThread) {
            // Taken only now, after add() has released the same mutex.
            std::lock_guard lock(m_mutex);
            ++m_queuedOffMainThread;
        }
    });
}

// A kernel with recorded notifications; TearDown releases every gate before the kernel goes,
// so a failed check never leaves a worker waiting for ever.
class ThreadPoolTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (Gate& gate : m_gates) {
            gate.open();
        }
        m_kernel.reset();
    }

    TCustomThreadedKernel& makeKernel(int workersPerPool, int poolCount) {
        // The new kernel is built before the assignment destroys the previous one. Tests that make
        // kernels in a loop therefore clear the log afterwards, so that nothing from the old
        // kernel's end is left in it.
        m_kernel = std::make_unique<TCustomThreadedKernel>(nullptr, workersPerPool, poolCount);
        m_log.listenTo(*m_kernel);
        return *m_kernel;
    }
    TKVThreadPool& pool() { return m_kernel->pool(0); }
    // A deque leaves its elements in place when it grows at the end, so references handed out
    // earlier stay valid. A vector would have to move the gates, which a mutex does not allow.
    Gate& newGate() { return m_gates.emplace_back(); }
    // An item the test owns; it outlives the kernel.
    TestItem* newItem(const QString& name, quint16 maxRetries = 0) {
        return m_items
            .emplace_back(
                std::make_unique<TestItem>(m_kernel->notifyWindow(), m_log, name, maxRetries))
            .get();
    }
    // An item the pool will own and free, once queued with queue().
    TestItem* newFreedItem(const QString& name) {
        // Owned by nobody until queue() hands it over, so it would leak if it were never queued.
        // It has no retries.
        auto* item = new TestItem(m_kernel->notifyWindow(), m_log, name);
        item->setFreeWhenDone(true);
        return item;
    }
    // Queues item on the pool with that index: handed over when it is one the pool frees.
    void queue(int index, TestItem* item) {
        // For an item the pool frees, the pointer may be dangling as soon as this returns, since
        // the item can run and be destroyed meanwhile. Callers must not use it without knowing
        // that it is still there.
        if (item->FreeWhenDone()) {
            m_kernel->queueItem(index, std::unique_ptr<TKVThreadPoolItem>(item));
        } else {
            m_kernel->queueItem(index, item);
        }
    }

    const std::thread::id m_mainThread = std::this_thread::get_id();
    // Members are destroyed from the last to the first: the kernel with its workers goes before
    // the items they run, those before the gates, and the log last, because items write to it in
    // their destructors.
    Log m_log;
    std::deque<Gate> m_gates;
    std::vector<std::unique_ptr<TestItem>> m_items;
    std::unique_ptr<TCustomThreadedKernel> m_kernel;
};

// Six held items on five workers: five start and the sixth has to wait. Each item has its own
// gate, so the test decides which worker becomes free.
TEST_F(ThreadPoolTest, SixItemsOnFiveWorkersRunFiveAtOnceAndTheSixthWhenOneFinishes) {
    makeKernel(5, 1);
    const TKVThreadPoolWorkerList workers = pool().Workers();
    ASSERT_EQ(workers.size(), 5u);
    std::vector<Gate*> gates;
    std::vector<TestItem*> items;
    for (int i = 0; i < 6; ++i) {
        gates.push_back(&newGate());
        items.push_back(newItem(QString::number(i)));
        items.back()->holdFirstRunAt(*gates.back());
        queue(0, items.back());
    }
    ASSERT_TRUE(
        test::waitUntil([&] { return m_log.countStartingWith(QStringLiteral("started")) == 5; }));
    EXPECT_EQ(pool().BusyCount(), 5);
    EXPECT_EQ(pool().waitingItemCount(), 1);
    // The last item may neither be reported as started nor have begun a run while five workers are
    // held.
    EXPECT_FALSE(m_log.contains(QStringLiteral("started 5")));
    EXPECT_EQ(items[5]->RunCount(), 0);

    // Frees the third worker alone, so it has to be the one that takes item 5.
    gates[2]->open();
    ASSERT_TRUE(
        test::waitUntil([&] { return m_log.contains(QStringLiteral("started 5")); }, kPatience));
    const QStringList lines = m_log.lines();
    // Compares positions in the log: the worker reports item 2 as finished before it starts
    // another.
    EXPECT_LT(lines.indexOf(QStringLiteral("finished 2")),
              lines.indexOf(QStringLiteral("started 5")));

    // Gate 2 is opened a second time here, which has no effect.
    for (Gate* gate : gates) {
        gate->open();
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_log.countStartingWith(QStringLiteral("ended")) == 6; }, kPatience));
    EXPECT_EQ(pool().BusyCount(), 0);
    // Queued one by one, the first five went to the workers in creation order, and the sixth to
    // the only one that had become idle.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[static_cast<size_t>(i)]->LastWorker(), workers[static_cast<size_t>(i)]);
    }
    // Item 2 ran on workers[2], the only one whose gate was opened, so item 5 must have followed
    // it there.
    EXPECT_EQ(items[5]->LastWorker(), workers[2]);
    for (TestItem* item : items) {
        EXPECT_EQ(item->Pool(), &pool());
        EXPECT_EQ(item->RunCount(), 1);
        EXPECT_TRUE(item->StartedAt().isValid() && item->FinishedAt().isValid());
        EXPECT_LE(item->StartedAt(), item->FinishedAt());
    }
    EXPECT_EQ(m_log.wrongThread(), QStringList());
}

// With a single worker the order of the runs is the order in which the waiting items are taken.
// Holding A makes sure that B, C and D are waiting before the first is chosen.
TEST_F(ThreadPoolTest, WaitingItemsRunFirstInFirstOut) {
    makeKernel(1, 1);
    Gate& gate = newGate();
    const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                            QStringLiteral("D")};
    for (const QString& name : names) {
        TestItem* item = newItem(name);
        if (name == QStringLiteral("A")) {
            item->holdFirstRunAt(gate);
        }
        queue(0, item);
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_log.contains(QStringLiteral("started A")); }));
    EXPECT_EQ(pool().waitingItemCount(), 3);
    gate.open();
    ASSERT_TRUE(
        test::waitUntil([&] { return m_log.contains(QStringLiteral("ended D")); }, kPatience));

    QStringList runs;
    for (const QString& line : m_log.lines()) {
        // Leaves out the queued and ended lines, as the order in question is that of the runs
        // alone.
        if (line.startsWith(u"started") || line.startsWith(u"finished")) {
            runs << line;
        }
    }
    EXPECT_EQ(runs, (QStringList{QStringLiteral("started A"), QStringLiteral("finished A"),
                                 QStringLiteral("started B"), QStringLiteral("finished B"),
                                 QStringLiteral("started C"), QStringLiteral("finished C"),
                                 QStringLiteral("started D"), QStringLiteral("finished D")}));
}

// The same run is done with an item the pool frees and with one the test keeps; the lists differ
// just in the final "destroyed X".
TEST_F(ThreadPoolTest, AFreeWhenDoneItemIsDestroyedOnlyAfterItsFinishedNotification) {
    struct Case {
        bool freeWhenDone;
        QStringList expected;
    };
    const Case cases[] = {
        {true,
         {QStringLiteral("queued X"), QStringLiteral("started X"), QStringLiteral("finished X"),
          QStringLiteral("ended X"), QStringLiteral("destroyed X")}},
        {false,
         {QStringLiteral("queued X"), QStringLiteral("started X"), QStringLiteral("finished X"),
          QStringLiteral("ended X")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeWhenDone ? "FreeWhenDone" : "kept");
        makeKernel(2, 1);
        m_log.clear();
        // The finished listener reads the item: freed any earlier, that read would fail under
        // the address sanitizer, and "destroyed X" would come first.
        TestItem* item =
            c.freeWhenDone ? newFreedItem(QStringLiteral("X")) : newItem(QStringLiteral("X"));
        queue(0, item);
        // The last expected line is "destroyed X" for the freed item and "ended X" for the kept
        // one.
        ASSERT_TRUE(test::waitUntil([&] { return m_log.contains(c.expected.last()); }));
        // Ending the kernel before comparing lets a late or repeated notification still show up as
        // an extra line.
        m_kernel.reset();
        EXPECT_EQ(m_log.lines(), c.expected);
        // Only the kept item may be touched here; the freed one no longer exists. It also shows
        // that a kept item can be read after its kernel is gone.
        if (!c.freeWhenDone) {
            EXPECT_EQ(item->RunCount(), 1);
            EXPECT_TRUE(item->FinishedAt().isValid());
        }
    }
}

// Finished is reported even when the last run failed, so it does not mean success. With 9 failing
// runs and 2 retries there are 1 + 2 = 3 runs and 3 failures, followed by one finished and one
// ended.
TEST_F(ThreadPoolTest, AFailedRunIsReportedAndRetriedOnTheMainThread) {
    struct Case {
        const char* what;
        int failingRuns;
        quint16 maxRetries;
        QStringList expected;
    };
    const Case cases[] = {
        {"fails once, the retry succeeds",
         1,
         1,
         {QStringLiteral("queued X"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 1 failed"), QStringLiteral("started X"),
          QStringLiteral("finished X"), QStringLiteral("ended X")}},
        {"fails once, no retry allowed",
         1,
         0,
         {QStringLiteral("queued X"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 1 failed"), QStringLiteral("finished X"),
          QStringLiteral("ended X")}},
        {"the retries fail as well",
         9,
         2,
         {QStringLiteral("queued X"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 1 failed"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 2 failed"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 3 failed"), QStringLiteral("finished X"),
          QStringLiteral("ended X")}},
        {"succeeds at once",
         0,
         3,
         {QStringLiteral("queued X"), QStringLiteral("started X"), QStringLiteral("finished X"),
          QStringLiteral("ended X")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeKernel(1, 1);
        m_log.clear();
        TestItem* item = newItem(QStringLiteral("X"), c.maxRetries);
        item->failRuns(c.failingRuns);
        queue(0, item);
        ASSERT_TRUE(
            test::waitUntil([&] { return m_log.contains(QStringLiteral("ended X")); }, kPatience));

        EXPECT_EQ(m_log.lines(), c.expected);
        const int runs = m_log.count(QStringLiteral("started X"));
        EXPECT_EQ(item->RunCount(), runs);
        // For three runs this gives {false, true, true}: the worker makes the first attempt and
        // the main thread the retries.
        std::vector<bool> onMain(static_cast<size_t>(runs), true);
        onMain[0] = false; // only the first run is a worker's
        EXPECT_EQ(item->runsOn(m_mainThread), onMain);
        // The exception kept for the failure report must be gone once the item has ended.
        EXPECT_EQ(item->FailException(), nullptr);
        EXPECT_EQ(pool().BusyCount(), 0);
        EXPECT_EQ(m_log.wrongThread(), QStringList());
    }
}

// Both kinds arrive as EExternalException. A standard exception keeps its type name and text in
// the message, while for a thrown int there is just a fixed text.
TEST_F(ThreadPoolTest, FailuresThatAreNotTheAgentsOwnAreReportedAndRetriedAlike) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString message;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("disk on fire"); },
         QStringLiteral("std::runtime_error: disk on fire")},
        {"a value that is no exception", [] { throw 42; },
         QStringLiteral("An exception of unknown type was raised")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeKernel(1, 1);
        m_log.clear();
        // The first run fails on a worker, the retry on the main thread.
        TestItem* item = newItem(QStringLiteral("X"), 1);
        // Two failing runs with one retry, so the conversion is checked on the worker and on the
        // main thread.
        item->failRuns(2, c.raise);
        queue(0, item);
        ASSERT_TRUE(
            test::waitUntil([&] { return m_log.contains(QStringLiteral("ended X")); }, kPatience));

        const QString failed = QStringLiteral("failed X: EExternalException: ") + c.message;
        EXPECT_EQ(m_log.lines(),
                  (QStringList{QStringLiteral("queued X"), QStringLiteral("started X"), failed,
                               QStringLiteral("started X"), failed, QStringLiteral("finished X"),
                               QStringLiteral("ended X")}));
        EXPECT_EQ(item->FailException(), nullptr);
        EXPECT_EQ(pool().BusyCount(), 0);
    }
}

// What the application's exception handler receives, as "handled <class>: <message>" lines in
// the log; installed for the test's lifetime.
class HandledExceptions {
public:
    explicit HandledExceptions(Log& log) {
        // The object's address identifies the registration, and the destructor passes the same
        // address to end it. The handler keeps a reference to the log, which therefore has to
        // outlive this object.
        setApplicationExceptionHandler(this, [&log](QObject*, const std::exception& e) {
            // Reduces whatever arrives to a class name and a message, so a thrown int can be
            // logged like an exception.
            const TKVException record = captureException(e);
            log.add(QStringLiteral("handled ") + record.ExceptionClass + QStringLiteral(": ") +
                    record.Message);
        });
    }
    ~HandledExceptions() { clearApplicationExceptionHandler(this); }
    HandledExceptions(const HandledExceptions&) = delete;
    HandledExceptions& operator=(const HandledExceptions&) = delete;
};

TEST_F(ThreadPoolTest, AListenerThatThrowsEndsNeitherTheProcessNorThePool) {
    struct Case {
        const char* what;
        QString listener; // the first line whose listener throws
        std::function<void()> raise;
        int failingRuns;
        bool freeWhenDone;
        QStringList expected; // X's lines, and the handler's
    };
    // What matters is whether the listener runs inside a run. A throw from the started listener
    // counts as a failed run and uses up the retry; one from the failed or ended listener goes to
    // the application's handler, and the item carries on where it was. In the last row the item is
    // still destroyed after the throw.
    const Case cases[] = {
        // Its exception reaches the worker inside the run: the run failed, and is retried.
        {"the started listener",
         QStringLiteral("started X"),
         [] { throw std::runtime_error("listener broke"); },
         0,
         false,
         {QStringLiteral("queued X"), QStringLiteral("started X"),
          QStringLiteral("failed X: EExternalException: std::runtime_error: listener broke"),
          QStringLiteral("started X"), QStringLiteral("finished X"), QStringLiteral("ended X")}},
        // Outside a run: the application handles it, as it handles any other listener's.
        {"the failed listener",
         QStringLiteral("failed X"),
         [] { throw ETestFailure(QStringLiteral("listener broke")); },
         1,
         false,
         {QStringLiteral("queued X"), QStringLiteral("started X"),
          QStringLiteral("failed X: ETestFailure: run 1 failed"),
          QStringLiteral("handled ETestFailure: listener broke"), QStringLiteral("started X"),
          QStringLiteral("finished X"), QStringLiteral("ended X")}},
        {"the ended listener, of an item the pool frees",
         QStringLiteral("ended X"),
         [] { throw 42; },
         0,
         true,
         {QStringLiteral("queued X"), QStringLiteral("started X"), QStringLiteral("finished X"),
          QStringLiteral("ended X"),
          QStringLiteral("handled EExternalException: An exception of unknown type was raised"),
          QStringLiteral("destroyed X")}},
    };
    HandledExceptions handled(m_log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeKernel(1, 1);
        m_log.clear();
        // Armed after clear(), which would disarm it, and before X is queued.
        m_log.raiseAt(c.listener, c.raise);
        TestItem* item =
            c.freeWhenDone ? newFreedItem(QStringLiteral("X")) : newItem(QStringLiteral("X"), 1);
        item->failRuns(c.failingRuns);
        queue(0, item);
        // A second item on the only worker: it can end only if the worker survived the exception.
        queue(0, newItem(QStringLiteral("Y")));
        ASSERT_TRUE(
            test::waitUntil([&] { return m_log.contains(QStringLiteral("ended Y")); }, kPatience));

        QStringList lines = m_log.lines();
        // Y is queued while X is still on its way, so this line falls among X's and would disturb
        // the comparison.
        lines.removeAll(QStringLiteral("queued Y"));
        const QStringList ofY{QStringLiteral("started Y"), QStringLiteral("finished Y"),
                              QStringLiteral("ended Y")};
        EXPECT_EQ(lines, c.expected + ofY) << "the worker went on with the next item";
        EXPECT_EQ(pool().BusyCount(), 0);
        EXPECT_EQ(m_log.wrongThread(), QStringList());
    }
}

// Going from 5 workers to 2 keeps those with index 3 and 4, which then become 0 and 1. Zero is a
// valid count, but a negative one is ignored.
TEST_F(ThreadPoolTest, SetWorkerCountAddsAtTheEndAndRemovesTheOldest) {
    struct Case {
        const char* what;
        int initial;
        int requested;
        std::vector<size_t> kept; // indices into the initial workers, in their new order
        int added;
    };
    const Case cases[] = {
        {"the same count changes nothing", 5, 5, {0, 1, 2, 3, 4}, 0},
        {"zero removes every worker", 5, 0, {}, 0},
        {"fewer removes the oldest", 5, 2, {3, 4}, 0},
        {"more adds at the end", 2, 4, {0, 1}, 2},
        {"a negative count changes nothing", 3, -1, {0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeKernel(c.initial, 1);
        // The first item starts every worker's thread.
        queue(0, newItem(QStringLiteral("W")));
        ASSERT_TRUE(
            test::waitUntil([&] { return m_log.contains(QStringLiteral("ended W")); }, kPatience));
        // A single item has started the threads of the whole pool, not just the one that ran it.
        // Without this the counts further down would start from zero.
        EXPECT_EQ(pool().runningThreadCount(), c.initial);
        m_log.clear();
        const TKVThreadPoolWorkerList before = pool().Workers();
        pool().SetWorkerCount(c.requested);
        const TKVThreadPoolWorkerList after = pool().Workers();

        ASSERT_EQ(after.size(), c.kept.size() + static_cast<size_t>(c.added));
        // For the row with {3, 4}, after[0] has to be before[3] and after[1] before[4].
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(after[i], before[c.kept[i]]);
        }
        for (size_t i = c.kept.size(); i < after.size(); ++i) {
            EXPECT_EQ(std::count(before.begin(), before.end(), after[i]), 0) << "a new worker";
        }
        // Removed idle workers end their threads; added ones start theirs at once.
        EXPECT_TRUE(test::waitUntil(
            [&] { return pool().runningThreadCount() == static_cast<int>(after.size()); }));

        TestItem* item = newItem(QStringLiteral("X"));
        queue(0, item);
        // With no workers left the item is kept waiting. The worker added next must pick up what
        // was queued before it existed, or "ended X" would not come.
        if (after.empty()) {
            EXPECT_EQ(pool().waitingItemCount(), 1) << "nobody to run it";
            pool().SetWorkerCount(1);
        }
        EXPECT_TRUE(
            test::waitUntil([&] { return m_log.contains(QStringLiteral("ended X")); }, kPatience));
    }
}

TEST_F(ThreadPoolTest, APoolStartsNoThreadUntilItsFirstItem) {
    makeKernel(5, 2);
    EXPECT_EQ(pool().runningThreadCount(), 0);
    queue(0, newItem(QStringLiteral("X")));
    EXPECT_TRUE(
        test::waitUntil([&] { return m_log.contains(QStringLiteral("ended X")); }, kPatience));
    // The first item starts five threads although one would do for it.
    EXPECT_EQ(pool().runningThreadCount(), 5);
    EXPECT_EQ(m_kernel->pool(1).runningThreadCount(), 0) << "the idle pool has none";
    // Removing workers that never ran ends nothing and leaves nothing behind.
    m_kernel->pool(1).SetWorkerCount(0);
    EXPECT_EQ(m_kernel->pool(1).workerCount(), 0);
}

// Two workers, one of them held in a run, so removing both shows how a busy worker and an idle one
// are treated.
TEST_F(ThreadPoolTest, ARemovedBusyWorkerFinishesItsItemFirst) {
    makeKernel(2, 1);
    Gate& gate = newGate();
    TestItem* item = newItem(QStringLiteral("X"));
    item->holdFirstRunAt(gate);
    queue(0, item);
    ASSERT_TRUE(test::waitUntil([&] { return m_log.contains(QStringLiteral("started X")); }));

    // Returns while the gate is still closed, so it does not wait for the busy worker. The worker
    // is off the list at once, yet its thread and its item go on being counted until the run is
    // over.
    pool().SetWorkerCount(0);
    EXPECT_EQ(pool().workerCount(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return pool().runningThreadCount() == 1; }))
        << "the idle worker ends, the busy one goes on";
    EXPECT_EQ(pool().BusyCount(), 1);

    gate.open();
    EXPECT_TRUE(test::waitUntil([&] { return pool().runningThreadCount() == 0; }, kPatience));
    // The item's notifications are complete although its worker had already been removed when the
    // gate opened.
    EXPECT_EQ(m_log.linesOf(QStringLiteral("X")),
              (QStringList{QStringLiteral("queued X"), QStringLiteral("started X"),
                           QStringLiteral("finished X"), QStringLiteral("ended X")}));
    EXPECT_EQ(pool().BusyCount(), 0);
}

TEST_F(ThreadPoolTest, DestroyingThePoolDropsWaitingItemsAndAnswersTheBusyOne) {
    makeKernel(1, 1);
    Gate& gate = newGate();
    TestItem* busy = newItem(QStringLiteral("busy"));
    busy->holdFirstRunAt(gate);
    TestItem* kept = newItem(QStringLiteral("kept"));
    TestItem* freed = newFreedItem(QStringLiteral("freed"));
    // "busy" goes first and takes the only worker, so the other two are certain to be waiting when
    // the kernel is destroyed.
    for (TestItem* item : {busy, kept, freed}) {
        queue(0, item);
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_log.contains(QStringLiteral("started busy")); }));
    ASSERT_EQ(pool().waitingItemCount(), 2);

    // Fires only once the destruction pumps events: the busy item then finishes and reports,
    // and the destruction has to answer it before it can end.
    QTimer::singleShot(0, [&gate] { gate.open(); });
    m_kernel.reset();

    EXPECT_EQ(m_log.linesOf(QStringLiteral("busy")),
              (QStringList{QStringLiteral("queued busy"), QStringLiteral("started busy"),
                           QStringLiteral("finished busy"), QStringLiteral("ended busy")}));
    // A dropped item gets no started, aborted or ended line, and an item owned by the test is left
    // alive.
    EXPECT_EQ(m_log.linesOf(QStringLiteral("kept")), QStringList{QStringLiteral("queued kept")});
    EXPECT_EQ(kept->RunCount(), 0);
    EXPECT_EQ(m_log.linesOf(QStringLiteral("freed")),
              (QStringList{QStringLiteral("queued freed"), QStringLiteral("destroyed freed")}))
        << "dropped, and freed because the pool owned it";
}

TEST_F(ThreadPoolTest, TheProgressTimerSendsTheIncrementedTicks) {
    makeKernel(1, 1);
    Gate& gate = newGate();
    TestItem* item = newItem(QStringLiteral("X"));
    // The timer exists with its interval of 300 milliseconds before the item runs, but it ticks
    // only between the start and stop in TestItem::Execute().
    EXPECT_EQ(item->ProgressTimer()->interval(), 300);
    EXPECT_FALSE(item->ProgressTimer()->isActive());
    EXPECT_EQ(item->Ticks(), 0);
    item->tickWhileHeld();
    item->holdFirstRunAt(gate);
    queue(0, item);
    // Two ticks have to arrive while the worker is still held, which takes at least two intervals.
    // One tick would not show that the number goes up.
    ASSERT_TRUE(
        test::waitUntil([&] { return m_log.contains(QStringLiteral("progress X 2")); }, kPatience));
    gate.open();
    ASSERT_TRUE(
        test::waitUntil([&] { return m_log.contains(QStringLiteral("ended X")); }, kPatience));

    const QStringList progress =
        m_log.linesOf(QStringLiteral("X")).filter(QStringLiteral("progress"));
    ASSERT_GE(progress.size(), 2);
    for (qsizetype i = 0; i < progress.size(); ++i) {
        // The numbers run from 1 without a gap: index 0 is "progress X 1".
        EXPECT_EQ(progress[i], QStringLiteral("progress X %1").arg(i + 1));
    }
    // The item's own counter has to agree with the number of ticks reported.
    EXPECT_EQ(item->Ticks(), progress.size());
    EXPECT_EQ(m_log.wrongThread(), QStringList());
}

// Four threads with 100 items each, 400 in all. Threads 0 and 2 feed pool 0, threads 1 and 3 feed
// pool 1, so each pool is filled from two threads at once.
TEST_F(ThreadPoolTest, ItemsQueuedFromManyThreadsAllRunOnce) {
    makeKernel(3, 2);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    constexpr int kItems = kThreads * kPerThread;
    // Each thread queues its next item once the previous one is done, so items keep arriving
    // while workers head for sleep; a lost wake-up would leave an item unrun and stall a chain.
    struct Chain {
        // Owned by the pool once queued, so these pointers are used just once, for the handover.
        std::vector<TestItem*> items;
        std::vector<Gate*> done;
    };
    std::vector<Chain> chains(kThreads);
    // Items and gates are all made on the main thread before a queuing thread starts, because
    // newGate() changes m_gates without a lock.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            Chain& chain = chains[static_cast<size_t>(t)];
            chain.items.push_back(newFreedItem(QStringLiteral("%1.%2").arg(t).arg(i)));
            chain.done.push_back(&newGate());
            // The destructor is the last step of an item's life, so the next item is queued only
            // when this one is completely done.
            chain.items.back()->openWhenDestroyed(*chain.done.back());
        }
    }
    std::vector<std::thread> queuers;
    for (int t = 0; t < kThreads; ++t) {
        // The reference to the chain stays valid because the vector is not resized after this
        // point.
        queuers.emplace_back([this, t, &chain = chains[static_cast<size_t>(t)]] {
            for (size_t i = 0; i < chain.items.size(); ++i) {
                queue(t % 2, chain.items[i]);
                chain.done[i]->wait();
            }
        });
    }
    // The result is kept instead of asserted here: returning now would destroy threads that have
    // not been joined, and that ends the process. The main thread also has to wait this way to
    // answer the workers' notifications.
    const bool allDone = test::waitUntil(
        [&] { return m_log.countStartingWith(QStringLiteral("destroyed")) == kItems; }, kPatience);
    for (Gate& gate : m_gates) {
        gate.open(); // lets the queuers end even when an item was lost
    }
    for (std::thread& queuer : queuers) {
        queuer.join();
    }
    ASSERT_TRUE(allDone);
    EXPECT_EQ(m_log.countStartingWith(QStringLiteral("started")), kItems);
    EXPECT_EQ(m_log.countStartingWith(QStringLiteral("finished")), kItems);
    // The queued listener ran off the main thread for all 400 items, while the others are checked
    // by wrongThread().
    EXPECT_EQ(m_log.queuedOffMainThread(), kItems) << "queued listener on the queuing thread";
    EXPECT_EQ(m_log.wrongThread(), QStringList());
    for (int i = 0; i < m_kernel->poolCount(); ++i) {
        EXPECT_EQ(m_kernel->pool(i).waitingItemCount(), 0);
        EXPECT_EQ(m_kernel->pool(i).BusyCount(), 0);
    }
}

// Sends the messages by hand, without a worker, to see what the window makes of each. Finished and
// aborted both bring a second line, "ended X"; for progress wParam is the number of ticks, so 7
// gives "progress X 7".
TEST_F(ThreadPoolTest, TheWindowDispatchesItemMessagesAndLeavesOthersAlone) {
    struct Case {
        quint32 message;
        quintptr wParam;
        bool handled;
        QStringList expected;
    };
    const Case cases[] = {
        {WM_ITEM_STARTED, 0, true, {QStringLiteral("started X")}},
        {WM_ITEM_PROGRESS, 7, true, {QStringLiteral("progress X 7")}},
        {WM_ITEM_FINISHED, 0, true, {QStringLiteral("finished X"), QStringLiteral("ended X")}},
        {WM_ITEM_ABORTED, 0, true, {QStringLiteral("aborted X"), QStringLiteral("ended X")}},
        {WM_ITEM_FAILED, 0, true, {QStringLiteral("failed X")}},
        {0x0011, 0, false, {}}, // a system's end-of-session query
    };
    makeKernel(1, 1);
    TestItem* item = newItem(QStringLiteral("X"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_log.clear();
        std::atomic<bool> sent{false};
        // A plain bool is enough here: it is read only after join(), which makes the sender's
        // write visible.
        bool handled = false;
        std::thread sender([&] {
            handled = m_kernel->notifyWindow().sendMessage(c.message, c.wParam, item);
            sent = true;
        });
        // The sender stays blocked until the message has been handled on this thread, so events
        // have to be let through before join(); joining first would leave both threads waiting for
        // each other.
        EXPECT_TRUE(test::waitUntil([&] { return sent.load(); }));
        sender.join();
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(m_log.lines(), c.expected);
        EXPECT_EQ(m_log.wrongThread(), QStringList());
    }
}

TEST_F(ThreadPoolTest, QueueItemRejectsAnIndexThatNamesNoPool) {
    makeKernel(1, 2);
    TestItem* item = newItem(QStringLiteral("X"));
    // Just below and just past the valid range, which for two pools is 0 to 1.
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        try {
            queue(index, item);
            ADD_FAILURE() << "queued";
        } catch (const EListError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("List index out of bounds (%1)").arg(index));
            EXPECT_EQ(e.className(), QStringLiteral("EListError"));
        }
    }
    // A refused item is left as it was: it has no pool, and no queued line was logged.
    EXPECT_EQ(item->Pool(), nullptr);
    EXPECT_EQ(m_log.lines(), QStringList());
}

// The calling thread blocks inside call(), so the main thread has to handle events before it can
// join the caller.
TEST(NotifyWindow, CallsFromOtherThreadsRunOnItsThreadWhileTheCallerWaits) {
    TKVNotifyWindow window({});
    const std::thread::id windowThread = std::this_thread::get_id();
    std::atomic<bool> returned{false};
    std::vector<QString> seen; // written on the window's thread only
    std::thread caller([&] {
        window.call([&] {
            // returned is still false while the function runs, as the caller sets it only after
            // its last call has come back.
            seen.push_back(std::this_thread::get_id() == windowThread && !returned.load()
                               ? QStringLiteral("on the window's thread, caller waiting")
                               : QStringLiteral("elsewhere"));
        });
        try {
            // Thrown on the window's thread, this has to arrive in the calling thread as the same
            // type, where the catch below picks it up.
            window.call([] { throw ETestFailure(QStringLiteral("refused")); });
        } catch (const ETestFailure& e) {
            // Goes back through the window to record the result, because seen has no lock and
            // belongs to that thread. The message is copied into the function.
            window.call([&, message = e.message()] {
                seen.push_back(QStringLiteral("caught ") + message);
            });
        }
        returned = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("on the window's thread, caller waiting"),
                                          QStringLiteral("caught refused")}));

    bool ranAtOnce = false;
    // No events are let through before the check, so a call that was merely queued would leave the
    // flag false.
    window.call([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce) << "on its own thread a call runs at once";
    EXPECT_FALSE(window.sendMessage(WM_ITEM_STARTED, 0, nullptr)) << "no procedure: unhandled";
}

TEST(ThreadedKernel, TheAgentKernelHasTwoPoolsOfFiveWorkers) {
    test::TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    ASSERT_EQ(kernel.poolCount(), 2);
    for (int i = 0; i < kernel.poolCount(); ++i) {
        EXPECT_EQ(kernel.pool(i).workerCount(), 5);
    }
    std::atomic<int> finished{0};
    kernel.setOnItemFinished(
        [&](QObject* sender, TKVThreadPoolItem*) { finished += sender == &kernel ? 1 : 100; });
    // A plain item without work of its own is enough here, because this kernel has no Log
    // listening that would expect a TestItem.
    kernel.queueItem(0, std::make_unique<TKVThreadPoolItem>(kernel.notifyWindow(), 0));
    EXPECT_TRUE(test::waitUntil([&] { return finished.load() == 1; }, kPatience));
}

} // namespace
} // namespace kv

#include "InflatingFile.h"

#include "os/AtomicFile.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

// The texts zlib gives for the same faults, which users and reports already know. zlib checks
// the header's check bits before its method; header holds the stream's first two bytes.
QString inflateMessage(int rc, const unsigned char (&header)[2]) {
    switch (rc) {
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
        if ((header[0] * 256 + header[1]) % 31 != 0) {
            return QStringLiteral("incorrect header check");
        }
        return rc == ISAL_UNSUPPORTED_METHOD ? QStringLiteral("unknown compression method")
                                             : QStringLiteral("invalid window size");
    case ISAL_INCORRECT_CHECKSUM:
        return QStringLiteral("incorrect data check");
    case ISAL_INVALID_BLOCK:
        return QStringLiteral("invalid block type");
    case ISAL_INVALID_SYMBOL:
        return QStringLiteral("invalid code");
    case ISAL_INVALID_LOOKBACK:
        return QStringLiteral("invalid distance too far back");
    case ISAL_NEED_DICT:
        return QStringLiteral("a preset dictionary is needed");
    default:
        return QStringLiteral("error %1").arg(rc);
    }
}

// The catalogue keeps the permission bits of the file it replaces. A link in its place (another
// user may plant one in a shared folder) is replaced, not written through.
unsigned modeFor(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 0777;
    }
    return 0644;
}

// "<errno>, <text>" without its number: the reason alone reads better after the file name.
QString reasonOf(const Exception& e) {
    const QString& message = e.message();
    const qsizetype comma = message.indexOf(QStringLiteral(", "));
    return comma > 0 ? message.mid(comma + 2) : message;
}

// Inflated data goes out in blocks this large; a few in flight bound the memory.
constexpr qint64 kBlockSize = 4 * 1024 * 1024;
constexpr size_t kBlocksInFlight = 3;

struct Block {
    std::unique_ptr<char[]> bytes; // none until the writer hands one out
    qint64 size = 0;
};

// Writes full blocks to the new file on a thread of its own, so that inflating (on the caller's
// thread) and copying into the file overlap on two cores. A failed write stops the writer; the
// caller learns of it at its next hand-over or at finish().
class BlockWriter {
public:
    explicit BlockWriter(AtomicFileWriter& file) : m_file(file), m_thread([this] { run(); }) {}
    ~BlockWriter() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_full.clear();
        }
        m_changed.notify_all();
        m_thread.join();
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A block to fill: a written one once it is free, waiting while all are in flight.
    Block take() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(
            lock, [this] { return !m_free.empty() || m_created < kBlocksInFlight || m_failure; });
        throwFailure();
        if (!m_free.empty()) {
            Block block = std::move(m_free.back());
            m_free.pop_back();
            block.size = 0;
            return block;
        }
        ++m_created;
        return Block{std::make_unique_for_overwrite<char[]>(kBlockSize), 0};
    }

    void hand(Block block) {
        {
            std::lock_guard lock(m_mutex);
            throwFailure();
            m_full.push_back(std::move(block));
        }
        m_changed.notify_all();
    }

    // Waits until every block handed over is in the file.
    void finish() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return (m_full.empty() && !m_writing) || m_failure; });
        throwFailure();
    }

private:
    void throwFailure() const {
        if (m_failure) {
            throw EOSError(*m_failure);
        }
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_full.empty() || m_stopping; });
            if (m_stopping) {
                return;
            }
            Block block = std::move(m_full.front());
            m_full.pop_front();
            m_writing = true;
            lock.unlock();
            std::optional<QString> failure;
            try {
                write(block);
            } catch (const EOSError& e) {
                failure = e.message();
            }
            lock.lock();
            m_writing = false;
            if (failure) {
                m_failure = failure;
                m_full.clear();
            }
            m_free.push_back(std::move(block));
            m_changed.notify_all();
        }
    }

    void write(const Block& block) {
        m_file.write(block.bytes.get(), block.size);
        m_written += block.size;
        // The file is flushed to disk before it replaces the old one; asking for writeback as
        // it grows lets the disk work meanwhile, so that the flush finds little to do.
        constexpr qint64 kWritebackStep = 8 * 1024 * 1024;
        if (m_written - m_flushedUpTo >= kWritebackStep) {
            ::sync_file_range(m_file.handle(), m_flushedUpTo, m_written - m_flushedUpTo,
                              SYNC_FILE_RANGE_WRITE);
            m_flushedUpTo = m_written;
        }
    }

    AtomicFileWriter& m_file;
    qint64 m_written = 0;     // writer thread only
    qint64 m_flushedUpTo = 0; // writer thread only

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_full;         // guarded by m_mutex, in file order
    std::vector<Block> m_free;        // guarded by m_mutex
    size_t m_created = 0;             // guarded by m_mutex
    bool m_writing = false;           // guarded by m_mutex
    bool m_stopping = false;          // guarded by m_mutex
    std::optional<QString> m_failure; // guarded by m_mutex
    std::thread m_thread;             // last: starts once the rest is ready
};

} // namespace

class InflatingFile::Stream {
public:
    explicit Stream(const QString& path) : file(path, modeFor(path)), writer(file) {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_ZLIB; // header and Adler-32 check value, as zlib's inflate
    }

    inflate_state state{};
    AtomicFileWriter file;
    BlockWriter writer; // after file: stops before the unfinished file is removed
    Block block;        // being filled
    unsigned char header[2] = {};
    qint64 seen = 0; // bytes of the stream so far
    bool ended = false;
};

InflatingFile::InflatingFile(const QString& path) : m_path(path) {
    try {
        m_stream = std::make_unique<Stream>(path);
    } catch (const EOSError& e) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonOf(e)));
    }
}

// The writer stops, then the file's temporary copy is removed unless it was committed.
InflatingFile::~InflatingFile() = default;

void InflatingFile::writeFailed(const Exception& e) const {
    throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, reasonOf(e)));
}

void InflatingFile::write(const char* data, qint64 size) {
    Stream& s = *m_stream;
    inflate_state& z = s.state;
    try {
        while (size > 0) {
            if (s.ended) {
                throw EZDecompressionError(
                    QStringLiteral("The compressed data goes on after the end of its stream"));
            }
            const qint64 piece = qMin<qint64>(size, 1 << 30);
            for (qint64 i = 0; s.seen + i < 2 && i < piece; ++i) {
                s.header[s.seen + i] = static_cast<unsigned char>(data[i]);
            }
            s.seen += piece;
            z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
            z.avail_in = static_cast<uint32_t>(piece);
            // Until the input is used up and the inflater holds back no output.
            for (;;) {
                if (!s.block.bytes) {
                    s.block = s.writer.take();
                }
                z.next_out = reinterpret_cast<uint8_t*>(s.block.bytes.get() + s.block.size);
                z.avail_out = static_cast<uint32_t>(kBlockSize - s.block.size);
                const int rc = isal_inflate(&z);
                if (rc != ISAL_DECOMP_OK && rc != ISAL_END_INPUT && rc != ISAL_OUT_OVERFLOW) {
                    throw EZDecompressionError(
                        QStringLiteral("The data is not a valid compressed stream: %1")
                            .arg(inflateMessage(rc, s.header)));
                }
                s.block.size = kBlockSize - z.avail_out;
                s.ended = z.block_state == ISAL_BLOCK_FINISH;
                const bool full = s.block.size == kBlockSize;
                if (full) {
                    s.writer.hand(std::exchange(s.block, Block{}));
                }
                if (s.ended || (z.avail_in == 0 && !full)) {
                    break;
                }
            }
            if (s.ended && z.avail_in > 0) {
                throw EZDecompressionError(
                    QStringLiteral("The compressed data goes on after the end of its stream"));
            }
            data += piece;
            size -= piece;
        }
    } catch (const EOSError& e) {
        writeFailed(e);
    }
}

void InflatingFile::commit() {
    Stream& s = *m_stream;
    if (!s.ended) {
        throw EZDecompressionError(
            QStringLiteral("The compressed data ends before its stream is complete"));
    }
    try {
        if (s.block.size > 0) {
            s.writer.hand(std::exchange(s.block, Block{}));
        }
        s.writer.finish();
        s.file.commit();
    } catch (const EOSError& e) {
        writeFailed(e);
    }
}

} // namespace kv

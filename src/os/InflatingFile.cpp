#include "InflatingFile.h"

#include "os/AtomicFile.h"

#include <QFile>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <zlib.h>

namespace kv {

namespace {

QString zlibMessage(const z_stream& stream, int rc) {
    if (stream.msg != nullptr) {
        return QString::fromLatin1(stream.msg);
    }
    return QString::fromLatin1(zError(rc));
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

} // namespace

class InflatingFile::Stream {
public:
    Stream() {
        if (inflateInit(&z) != Z_OK) {
            throw EZDecompressionError(QStringLiteral("The decompressor could not start"));
        }
    }
    ~Stream() { inflateEnd(&z); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    z_stream z{};
    std::optional<AtomicFileWriter> file;
    bool ended = false;
    qint64 written = 0;
    qint64 flushedUpTo = 0; // where writeback was last asked for
};

InflatingFile::InflatingFile(const QString& path) : m_path(path), m_stream(new Stream) {
    try {
        m_stream->file.emplace(path, modeFor(path));
    } catch (const EOSError& e) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonOf(e)));
    }
}

// The writer removes its temporary file unless it was committed.
InflatingFile::~InflatingFile() = default;

void InflatingFile::writeFailed(const Exception& e) const {
    throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, reasonOf(e)));
}

void InflatingFile::writeAll(const char* data, qint64 size) {
    try {
        m_stream->file->write(data, size);
    } catch (const EOSError& e) {
        writeFailed(e);
    }
    m_stream->written += size;
    // The file is flushed to disk before it replaces the old one; asking for writeback as it
    // grows lets the disk work while the download goes on, so that flush finds little to do.
    constexpr qint64 kWritebackStep = 8 * 1024 * 1024;
    if (m_stream->written - m_stream->flushedUpTo >= kWritebackStep) {
        ::sync_file_range(m_stream->file->handle(), m_stream->flushedUpTo,
                          m_stream->written - m_stream->flushedUpTo, SYNC_FILE_RANGE_WRITE);
        m_stream->flushedUpTo = m_stream->written;
    }
}

void InflatingFile::write(const char* data, qint64 size) {
    z_stream& z = m_stream->z;
    char out[kPieceSize];
    while (size > 0) {
        if (m_stream->ended) {
            throw EZDecompressionError(
                QStringLiteral("The compressed data goes on after the end of its stream"));
        }
        const qint64 piece = qMin(size, kPieceSize);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(piece);
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = static_cast<uInt>(kPieceSize);
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw EZDecompressionError(
                    QStringLiteral("The data is not a valid compressed stream: %1")
                        .arg(zlibMessage(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc)));
            }
            const qint64 produced = kPieceSize - z.avail_out;
            writeAll(out, produced);
            if (rc == Z_STREAM_END) {
                m_stream->ended = true;
                break;
            }
        } while (z.avail_out == 0);
        if (m_stream->ended && z.avail_in > 0) {
            throw EZDecompressionError(
                QStringLiteral("The compressed data goes on after the end of its stream"));
        }
        data += piece;
        size -= piece;
    }
}

void InflatingFile::commit() {
    if (!m_stream->ended) {
        throw EZDecompressionError(
            QStringLiteral("The compressed data ends before its stream is complete"));
    }
    try {
        m_stream->file->commit();
    } catch (const EOSError& e) {
        writeFailed(e);
    }
}

} // namespace kv

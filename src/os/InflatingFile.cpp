#include "InflatingFile.h"

#include <QSaveFile>

#include <fcntl.h>
#include <zlib.h>

namespace kv {

namespace {

QString zlibMessage(const z_stream& stream, int rc) {
    if (stream.msg != nullptr) {
        return QString::fromLatin1(stream.msg);
    }
    return QString::fromLatin1(zError(rc));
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
    QSaveFile file;
    bool ended = false;
    qint64 written = 0;
    qint64 flushedUpTo = 0; // where writeback was last asked for
};

InflatingFile::InflatingFile(const QString& path) : m_path(path), m_stream(new Stream) {
    m_stream->file.setFileName(path);
    // Unbuffered: a short write (a full disk) shows at once, not in a flush nobody checks.
    if (!m_stream->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(path, m_stream->file.errorString()));
    }
}

// QSaveFile removes its temporary file unless it was committed.
InflatingFile::~InflatingFile() = default;

void InflatingFile::writeFailed() const {
    throw EFCreateError(
        QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, m_stream->file.errorString()));
}

void InflatingFile::writeAll(const char* data, qint64 size) {
    // A short write says nothing of its reason; the next attempt fails with it.
    while (size > 0) {
        const qint64 written = m_stream->file.write(data, size);
        if (written <= 0) {
            writeFailed();
        }
        data += written;
        size -= written;
        m_stream->written += written;
    }
    // The file is flushed to disk before it replaces the old one; asking for writeback as it
    // grows lets the disk work while the download goes on, so that flush finds little to do.
    constexpr qint64 kWritebackStep = 8 * 1024 * 1024;
    if (m_stream->written - m_stream->flushedUpTo >= kWritebackStep) {
        ::sync_file_range(m_stream->file.handle(), m_stream->flushedUpTo,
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
    if (!m_stream->file.commit()) {
        writeFailed();
    }
}

} // namespace kv

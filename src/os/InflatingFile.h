#pragma once

#include "common/Exceptions.h"

#include <QString>

#include <memory>

namespace kv {

// Compressed data is not one complete zlib stream: a bad header, corrupt data, a wrong check
// value, a stream cut short or data after its end.
KV_DECLARE_EXCEPTION(EZDecompressionError, Exception);

// Inflates one zlib stream, given in pieces as it arrives, into the file at path. The data goes
// to a temporary file in the same folder, which replaces path only when commit() finds the
// stream complete; on any failure, or without commit(), path stays as it was and the temporary
// file is removed. A link at path is replaced, never written through. Inflating runs on the
// caller's thread and writing on a thread of the object's own, in blocks of a few megabytes;
// memory stays the same whatever the size of the data.
//
//   InflatingFile file(folder + "KVEANPRICAT.TXT");
//   http.get(url, [&](const char* data, qint64 size) { file.write(data, size); });
//   file.commit();
class InflatingFile {
public:
    // Throws EFCreateError when the temporary file cannot be created.
    explicit InflatingFile(const QString& path);
    ~InflatingFile();
    InflatingFile(const InflatingFile&) = delete;
    InflatingFile& operator=(const InflatingFile&) = delete;

    // Inflates data and writes what it produces. Throws EZDecompressionError for data that is
    // not a valid zlib stream, EFCreateError when writing fails (the disk is full, say).
    void write(const char* data, qint64 size);
    // Replaces path with the inflated data. Throws EZDecompressionError when the stream has not
    // ended, EFCreateError when the file cannot be completed.
    void commit();

    const QString& path() const { return m_path; }

private:
    class Stream;
    void writeAll(const char* data, qint64 size);
    [[noreturn]] void writeFailed(const Exception& e) const;

    QString m_path;
    std::unique_ptr<Stream> m_stream;
};

} // namespace kv

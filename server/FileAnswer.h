#pragma once

#include <QByteArray>

#include <optional>

struct stat;

namespace kv::platform {

// What a served file is known by: a strong entity tag from its inode, size, modification and
// change times in nanoseconds (a file replaced or rewritten gets a new one), and its
// modification time.
struct FileValidators {
    QByteArray etag;         // "\"<inode>-<size>-<mtime ns>-<ctime ns>\"", in hex
    qint64 modifiedAt = 0;   // seconds since the epoch
    QByteArray lastModified; // modifiedAt as an HTTP date
    quint64 size = 0;
};

FileValidators validatorsOf(const struct stat& info);

// The request headers that shape a file's answer; none when the request has none.
struct FileRequestHeaders {
    std::optional<QByteArray> ifNoneMatch;
    std::optional<QByteArray> ifModifiedSince;
    std::optional<QByteArray> range;
    std::optional<QByteArray> ifRange;
};

// How a file is answered: 200 (all of it), 206 (length bytes from offset, contentRange set),
// 304 (no body) or 416 (no body, contentRange "bytes */<size>").
struct FileAnswerPlan {
    int status = 200;
    quint64 offset = 0;
    quint64 length = 0;
    QByteArray contentRange;
};

// The answer RFC 9110 gives a GET or HEAD of a file: If-None-Match (weak comparison), or else
// If-Modified-Since, may make it 304; a single byte range makes it 206 or 416 unless If-Range
// names another version (then the whole file). Ranges that do not parse, and lists of several,
// are ignored, as the RFC lets a server do.
//
//   FileAnswerPlan plan = planFileAnswer({.range = "bytes=100-"}, validatorsOf(info));
FileAnswerPlan planFileAnswer(const FileRequestHeaders& request, const FileValidators& file);

} // namespace kv::platform

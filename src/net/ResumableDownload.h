#pragma once

#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>

namespace kv::net {

// What identifies the version of a download: its entity tag and modification date, as the
// server sent them (either may be empty).
struct Validators {
    QByteArray etag;
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// Where a resumable download's body goes.
class DownloadTarget {
public:
    virtual ~DownloadTarget() = default;
    // Appends the next bytes of the body.
    virtual void write(const char* data, qint64 size) = 0;
    // Drops everything written so far: the next write is the body's first byte again.
    virtual void restart() = 0;
};

struct DownloadResult {
    // The server says the version the kept validators name is current; nothing was written.
    bool notModified = false;
    Validators validators; // of the version now in the target, or of the kept one
};

// Downloads url into target. With kept validators the request is conditional (If-None-Match,
// If-Modified-Since), and a 304 ends it without a body. A transfer that breaks off is resumed
// from the bytes the target holds with a Range request guarded by If-Range (a strong entity
// tag, or a modification date at least a second older than the answer's date), at most
// maxResumes times; without such a validator, the download starts over instead. A 200 to a
// resumed request (a server that ignores ranges, or a new version) restarts the target and
// takes the whole body; a 416 starts over once. The whole length is checked at the end.
// Progress events report the bytes the target holds: begin once (again only when a new version
// changes the length), end once, after the last attempt.
//
//   FileTarget target(out);
//   DownloadResult r = downloadResuming(http, url, target, events, keptValidators);
DownloadResult downloadResuming(const HttpClient& http, const QString& url, DownloadTarget& target,
                                const TransferEvents& events = {}, const Validators& kept = {},
                                int maxResumes = 3);

// The validator a resume may be guarded with; empty when the answer has none that is strong.
QByteArray ifRangeValidator(const AnswerHead& head);

} // namespace kv::net

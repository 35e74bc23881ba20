/*
 * Fetches one body over HTTP into a caller's target and, after a cut, carries on from the bytes
 * already there. Each pass of the loop in attempts sends one GET, and the callbacks onHead and
 * take feed it: onHead has to judge an answer before take stores its bytes. The passes share
 * m_have, which sets the Range, m_total, the length expected at the end, and m_guard, the If-Range
 * value. A part is only ever added to bytes whose guard is known; otherwise startOver empties the
 * target first.
 */
#include "ResumableDownload.h"

#include "common/HttpValidators.h"

#include <optional>

namespace kv::net {

namespace {

// "bytes <first>-<last>/<total>"; none for anything else (an unknown total included).
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};

// For "bytes 100-199/200" the dash is at 3 and the slash at 7 of the part after "bytes ", which
// gives first 100, last 199 and total 200.
std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    if (!value.startsWith("bytes ")) {
        return std::nullopt;
    }
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1) {
        return std::nullopt;
    }
    bool ok1 = false;
    bool ok2 = false;
    bool ok3 = false;
    ContentRange r{spec.left(dash).toLongLong(&ok1),
                   spec.mid(dash + 1, slash - dash - 1).toLongLong(&ok2),
                   spec.mid(slash + 1).toLongLong(&ok3)};
    // Positions count from 0, so the last one must stay below the total: 199 of 200 passes, 200 of
    // 200 does not.
    if (!ok1 || !ok2 || !ok3 || r.first < 0 || r.last < r.first || r.total <= r.last) {
        return std::nullopt;
    }
    return r;
}

// One download across its attempts: what the target holds and what the user was shown.
class Download {
public:
    // The four arguments are kept as references and must outlive the object.
    Download(const HttpClient& http, const QString& url, DownloadTarget& target,
             const TransferEvents& events)
        : m_http(http), m_url(url), m_target(target), m_events(events) {}

    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // end follows begin once, whatever happened between.
    DownloadResult run(const Validators& kept, int maxResumes) {
        DownloadResult result;
        try {
            result = attempts(kept, maxResumes);
        } catch (...) {
            endEvents();
            throw;
        }
        endEvents();
        return result;
    }

private:
    void endEvents() {
        // Clearing m_began first makes a second call do nothing. When no answer got as far as
        // begin, end is not reported either.
        if (m_began && m_events.end) {
            m_began = false;
            m_events.end();
        }
    }

    DownloadResult attempts(const Validators& kept, int maxResumes) {
        int resumes = 0;
        bool restartedAfter416 = false;
        // The loop is left only by a return or a throw. A restart after a 416 does not count as a
        // resume, so it leaves maxResumes untouched.
        for (int attempt = 0;; ++attempt) {
            const bool conditional = attempt == 0 && !kept.isEmpty();
            HttpClient::Headers headers;
            if (conditional) {
                if (!kept.etag.isEmpty()) {
                    headers.append({"If-None-Match", kept.etag});
                }
                if (!kept.lastModified.isEmpty()) {
                    headers.append({"If-Modified-Since", kept.lastModified});
                }
            }
            // With 500 bytes held this asks for "bytes=500-", the 501st byte onwards. m_guard is
            // not empty here, because a cut without a guard has already set m_have back to 0.
            if (m_have > 0) {
                headers.append({"Range", "bytes=" + QByteArray::number(m_have) + '-'});
                headers.append({"If-Range", m_guard});
            }
            try {
                const AnswerHead head = m_http.getWith(
                    m_url, headers, [this](const char* data, qint64 size) { take(data, size); },
                    [this](const AnswerHead& h) { onHead(h); });
                if (head.status == 304) {
                    if (!conditional) {
                        throw ESOAPHTTPException(
                            QStringLiteral("Not Modified (304) without a condition - '%1'")
                                .arg(m_url));
                    }
                    // A 304 may leave out either validator; the kept value then stands in, so the
                    // caller does not lose it.
                    return {true,
                            {head.etag.isEmpty() ? kept.etag : head.etag,
                             head.lastModified.isEmpty() ? kept.lastModified : head.lastModified}};
                }
                if (head.status == 416) {
                    // The part we hold no longer fits what the server has: start over, once.
                    if (m_have == 0 || restartedAfter416) {
                        throw ESOAPHTTPException(
                            QStringLiteral("Range Not Satisfiable (416) - '%1'").arg(m_url));
                    }
                    restartedAfter416 = true;
                    startOver();
                    continue;
                }
                // A negative total means the length is unknown, and there is nothing to compare
                // with.
                if (m_total >= 0 && m_have != m_total) {
                    throw ESOAPHTTPException(
                        QStringLiteral("The download ended after %1 of %2 bytes - '%3'")
                            .arg(m_have)
                            .arg(m_total)
                            .arg(m_url));
                }
                // These come from the last answer with a whole body; a 206 leaves them as they
                // are.
                return {false, m_validators};
            } catch (const EHttpTransferCut&) {
                // Restarts for want of a guard count too. With maxResumes 3, the fourth cut goes
                // to the caller.
                if (resumes >= maxResumes) {
                    throw;
                }
                ++resumes;
                if (m_guard.isEmpty()) {
                    startOver(); // nothing proves a resumed part would belong to this one
                }
            }
        }
    }

    // m_total stays as it was: onHead compares it with the next answer's length to decide whether
    // begin is due again.
    void startOver() {
        m_target.restart();
        m_have = 0;
        m_guard.clear();
    }

    void onHead(const AnswerHead& head) {
        if (head.status == 206) {
            const std::optional<ContentRange> range = parseContentRange(head.contentRange);
            if (range && m_total < 0) {
                m_total = range->total; // the first answer did not say
            }
            // The part must start right after the bytes held and run to the end: with 400 of 1000
            // held, only 400-999/1000 passes. A 206 with nothing held was not asked for. Entity
            // tags are compared only when both answers carry one.
            if (m_have == 0 || !range || range->first != m_have || range->total != m_total ||
                range->last != m_total - 1 ||
                (!m_validators.etag.isEmpty() && !head.etag.isEmpty() &&
                 head.etag != m_validators.etag)) {
                throw ESOAPHTTPException(
                    QStringLiteral("The server answered another part (%1) than the %2 bytes "
                                   "from %3 asked for - '%4'")
                        .arg(QString::fromLatin1(head.contentRange))
                        .arg(m_total - m_have)
                        .arg(m_have)
                        .arg(m_url));
            }
            return;
        }
        // The whole body (a first answer, or a server that ignores ranges or has a new version).
        const bool restarted = m_have > 0;
        // This must come before the guard is set below, since startOver clears it.
        if (restarted) {
            startOver();
        }
        m_validators = {head.etag, head.lastModified};
        m_guard = ifRangeValidator(head);
        const qint64 total = head.contentLength;
        // m_total still has the earlier length here, so it is assigned only afterwards. m_began is
        // tested as well because a first answer of unknown length may equal the initial -1.
        if (!m_began || total != m_total) {
            m_began = true;
            if (m_events.begin) {
                m_events.begin(total);
            }
        }
        m_total = total;
        if (restarted && m_events.work) {
            m_events.work(0); // what was shown is being fetched again
        }
    }

    void take(const char* data, qint64 size) {
        // Counted only once the target has taken the bytes, so a write that throws is not included
        // in m_have.
        m_target.write(data, size);
        m_have += size;
        if (m_events.work) {
            m_events.work(m_have);
        }
    }

    const HttpClient& m_http;
    const QString& m_url;
    DownloadTarget& m_target;
    const TransferEvents& m_events;
    qint64 m_have = 0;   // bytes in the target
    qint64 m_total = -1; // the whole body's length, when known
    Validators m_validators;
    QByteArray m_guard; // the If-Range value for a resume; empty: none is sound
    bool m_began = false;
};

} // namespace

// Gives the entity tag if it is strong, else the modification date if that can be relied on, else
// nothing.
QByteArray ifRangeValidator(const AnswerHead& head) {
    if (isStrongEntityTag(head.etag)) {
        return head.etag;
    }
    // A date is a strong validator only when the answer was made at least a second later
    // (RFC 9110, 8.8.2.2): a file changed twice within its second would otherwise pass.
    const std::optional<qint64> modified = parseHttpDate(head.lastModified);
    const std::optional<qint64> date = parseHttpDate(head.date);
    // A weak entity tag rules out the date too. Without a tag, a file modified at 12:00:00 and
    // answered at 12:00:01 passes; answered within the same second it does not.
    if (head.etag.isEmpty() && modified && date && *date - *modified >= 1) {
        return head.lastModified;
    }
    return {};
}

DownloadResult downloadResuming(const HttpClient& http, const QString& url, DownloadTarget& target,
                                const TransferEvents& events, const Validators& kept,
                                int maxResumes) {
    Download download(http, url, target, events);
    return download.run(kept, maxResumes);
}

} // namespace kv::net

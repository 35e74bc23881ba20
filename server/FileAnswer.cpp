/*
 * Decides how a file request is answered, without opening or reading the file. validatorsOf turns
 * the result of a stat into an entity tag, a date and a size; planFileAnswer weighs the request
 * headers against them and returns status, offset and length for the caller to carry out.
 * Conditions come first, since a 304 makes any range pointless, then If-Range, then the range
 * itself. Nothing is shared between calls.
 */
#include "FileAnswer.h"

#include "common/HttpValidators.h"

#include <sys/stat.h>

namespace kv::platform {

namespace {

// A run of digits as a number; none for anything else, or a number past 2^62.
std::optional<quint64> digitsValue(const QByteArray& text) {
    // At most 18 digits keeps the value below 10^18, so the arithmetic below can't overflow 64
    // bits. Leading zeros count towards the 18.
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<quint64>(c - '0');
    }
    return value;
}

// Both ends are inclusive. "bytes=100-199" gives 100 and 199, "bytes=100-" only first, and
// "bytes=-500" only last, which is then a count of bytes and not a position.
struct ByteRange {
    std::optional<quint64> first; // none: a suffix of last bytes
    std::optional<quint64> last;
};

// One "bytes=" range; none when the field is not one well-formed range.
std::optional<ByteRange> parseSingleRange(const QByteArray& field) {
    const QByteArray value = field.trimmed();
    const qsizetype equals = value.indexOf('=');
    if (equals < 0 || value.left(equals).trimmed().toLower() != "bytes") {
        return std::nullopt;
    }
    const QByteArray spec = value.mid(equals + 1).trimmed();
    const qsizetype dash = spec.indexOf('-');
    // A comma means a list of ranges, which is treated like a malformed field.
    if (dash < 0 || spec.contains(',')) {
        return std::nullopt;
    }
    const QByteArray firstText = spec.left(dash).trimmed();
    const QByteArray lastText = spec.mid(dash + 1).trimmed();
    ByteRange range;
    if (!firstText.isEmpty()) {
        // A text that is there but is no number spoils the whole field; taking it as missing would
        // turn "x-500" into a suffix range.
        range.first = digitsValue(firstText);
        if (!range.first) {
            return std::nullopt;
        }
    }
    if (!lastText.isEmpty()) {
        range.last = digitsValue(lastText);
        if (!range.last) {
            return std::nullopt;
        }
    }
    // Refuses a lone "-" and a backward range such as "9-5".
    if ((!range.first && !range.last) ||
        (range.first && range.last && *range.last < *range.first)) {
        return std::nullopt;
    }
    return range;
}

// If-Range: a strong entity tag equal to the file's, or exactly its modification date.
bool ifRangeHolds(const QByteArray& field, const FileValidators& file) {
    const QByteArray value = field.trimmed();
    // A weak tag lands here as well and fails the test for a strong one, so it never allows a
    // partial answer.
    if (value.startsWith('"') || value.startsWith("W/")) {
        return isStrongEntityTag(value) && value == file.etag;
    }
    const std::optional<qint64> date = parseHttpDate(value);
    return date && *date == file.modifiedAt;
}

QByteArray hex(quint64 value) {
    return QByteArray::number(value, 16);
}

} // namespace

FileValidators validatorsOf(const struct stat& info) {
    FileValidators v;
    v.size = static_cast<quint64>(info.st_size);
    v.modifiedAt = static_cast<qint64>(info.st_mtim.tv_sec);
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<quint64>(t.tv_sec) * 1000000000ULL + static_cast<quint64>(t.tv_nsec);
    };
    // The change time too: a file rewritten in place and given its old modification time back
    // still gets a new tag.
    v.etag = '"' + hex(static_cast<quint64>(info.st_ino)) + '-' + hex(v.size) + '-' +
             hex(nanoseconds(info.st_mtim)) + '-' + hex(nanoseconds(info.st_ctim)) + '"';
    v.lastModified = httpDate(v.modifiedAt);
    return v;
}

FileAnswerPlan planFileAnswer(const FileRequestHeaders& request, const FileValidators& file) {
    FileAnswerPlan plan;
    // From here on the plan is a 200 with the whole file; it is returned as it stands wherever the
    // range does not apply.
    plan.length = file.size;
    // If-Modified-Since counts only without If-None-Match (RFC 9110, 13.2.2).
    if (request.ifNoneMatch) {
        if (ifNoneMatchMatches(*request.ifNoneMatch, file.etag)) {
            return {304, 0, 0, {}};
        }
    } else if (request.ifModifiedSince) {
        const std::optional<qint64> since = parseHttpDate(request.ifModifiedSince->trimmed());
        // Both sides are whole seconds. A date that does not parse is passed over as if the header
        // were not there.
        if (since && file.modifiedAt <= *since) {
            return {304, 0, 0, {}};
        }
    }
    if (!request.range || (request.ifRange && !ifRangeHolds(*request.ifRange, file))) {
        return plan;
    }
    const std::optional<ByteRange> range = parseSingleRange(*request.range);
    if (!range) {
        return plan;
    }
    quint64 first = 0;
    quint64 last = 0;
    if (range->first) {
        // Also catches every such range of an empty file, so file.size - 1 below can't wrap
        // around.
        if (*range->first >= file.size) {
            return {416, 0, 0, "bytes */" + QByteArray::number(file.size)};
        }
        first = *range->first;
        // An end past the file is cut back: "bytes=900-2000" of 1000 bytes gives 900 to 999, 100
        // bytes.
        last = range->last ? qMin(*range->last, file.size - 1) : file.size - 1;
    } else {
        if (*range->last == 0 || file.size == 0) {
            return {416, 0, 0, "bytes */" + QByteArray::number(file.size)};
        }
        // A suffix longer than the file gives all of it: of 1000 bytes, "-200" starts at 800 and
        // "-1500" at 0.
        first = file.size - qMin(*range->last, file.size);
        last = file.size - 1;
    }
    return {206, first, last - first + 1,
            "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                QByteArray::number(file.size)};
}

} // namespace kv::platform

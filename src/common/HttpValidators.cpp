/*
 * Formats and parses HTTP dates, and checks and compares entity tags. Both date directions share
 * the English name tables, so the result does not depend on the locale. For If-None-Match, each
 * list element must pass isEntityTag before the parts left by opaquePart are compared.
 */
#include "HttpValidators.h"

#include <QDateTime>

namespace kv {

namespace {

// Monday comes first because QDate::dayOfWeek() runs from 1 for Monday to 7 for Sunday; the index
// is that number less one.
const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number of count digits at text[at]; -1 unless all are digits.
int digitsAt(const QByteArray& text, qsizetype at, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text.at(at + i);
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// etagc: "!", or 0x23 to 0x7E, or obs-text (0x80 to 0xFF).
bool isEtagChar(char c) {
    // A plain char may be signed, which would make bytes from 0x80 negative and fail the range
    // test. The gap at 0x22 is the quote that ends the tag.
    const auto u = static_cast<unsigned char>(c);
    return u == 0x21 || (u >= 0x23 && u <= 0x7E) || u >= 0x80;
}

// Dropping the weak mark makes W/"3a" and "3a" equal, which is the weak comparison.
QByteArray opaquePart(const QByteArray& tag) {
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

} // namespace

QByteArray httpDate(qint64 secondsSinceEpoch) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
    const QDate d = t.date();
    const QTime time = t.time();
    return QByteArray(kDays[d.dayOfWeek() - 1]) + ", " +
           QByteArray::number(d.day()).rightJustified(2, '0') + ' ' + kMonths[d.month() - 1] + ' ' +
           QByteArray::number(d.year()).rightJustified(4, '0') + ' ' +
           QByteArray::number(time.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(time.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(time.second()).rightJustified(2, '0') + " GMT";
}

// The length is tested first, which keeps the fixed positions read afterwards inside the text.
std::optional<qint64> parseHttpDate(const QByteArray& text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text.mid(3, 2) != ", " || text.at(7) != ' ' || text.at(11) != ' ' ||
        text.at(16) != ' ' || text.at(19) != ':' || text.at(22) != ':' || text.mid(25) != " GMT") {
        return std::nullopt;
    }
    // Stays 0 when no name matches; letter case counts, so "nov" is refused.
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (text.mid(8, 3) == kMonths[m]) {
            month = m + 1;
        }
    }
    const int day = digitsAt(text, 5, 2);
    const int year = digitsAt(text, 12, 4);
    const int hour = digitsAt(text, 17, 2);
    const int minute = digitsAt(text, 20, 2);
    const int second = digitsAt(text, 23, 2);
    // Impossible parts, such as 31 February, give an invalid QDate instead of an exception.
    // Validity has to be tested before the weekday lookup, since dayOfWeek() is 0 for an invalid
    // date and would index kDays at -1. A weekday that contradicts the date is refused too.
    const QDate date(year, month, day);
    // A leap second (60) has no place in seconds since the epoch.
    if (month == 0 || !date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || text.left(3) != kDays[date.dayOfWeek() - 1]) {
        return std::nullopt;
    }
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

bool isEntityTag(const QByteArray& text) {
    const QByteArray opaque = opaquePart(text);
    // The size test stops a lone quote from serving as both the opening and the closing one; two
    // quotes with nothing between them pass.
    if (opaque.size() < 2 || !opaque.startsWith('"') || !opaque.endsWith('"')) {
        return false;
    }
    for (qsizetype i = 1; i + 1 < opaque.size(); ++i) {
        if (!isEtagChar(opaque.at(i))) {
            return false;
        }
    }
    return true;
}

bool isStrongEntityTag(const QByteArray& text) {
    return isEntityTag(text) && !text.startsWith("W/");
}

bool ifNoneMatchMatches(const QByteArray& field, const QByteArray& current) {
    const QByteArray value = field.trimmed();
    if (value == "*") {
        return true;
    }
    bool matched = false;
    for (const QByteArray& item : value.split(',')) {
        const QByteArray tag = item.trimmed();
        if (tag.isEmpty()) {
            continue; // the list syntax allows empty elements
        }
        if (!isEntityTag(tag)) {
            // A malformed element voids a match found earlier, which is why the loop runs on after
            // a match.
            return false;
        }
        matched = matched || opaquePart(tag) == opaquePart(current);
    }
    return matched;
}

} // namespace kv

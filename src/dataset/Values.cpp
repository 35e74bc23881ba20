/*
 * Converts field values between QVariant, the bytes a record stores and text, and compares stored
 * bytes. encodeValue picks a converter by field type, which either yields a value within the
 * field's limits or throws through notValid; decodeValue, valueText and compareValues read the
 * same bytes back. Numbers are stored in host byte order, decimals as integers scaled by 10^scale
 * and timestamps as UTC milliseconds since 1970. The readers trust the bytes to have the width of
 * the type, so NULL, which has no bytes, must be handled before calling them.
 */
#include "Values.h"

#include "dataset/DataSetErrors.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kv::dataset {

namespace {

// 1 January of year 1 and the last millisecond of 9999, both UTC.
constexpr int64_t kMinTimestamp = -62135596800000;
constexpr int64_t kMaxTimestamp = 253402300799999;

// The index is the exponent. The table ends at 10^18, the most that kMaxDecimalPrecision asks for;
// 10^19 would not fit int64_t.
constexpr int64_t kPowersOfTen[] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000,
                                    10000000000000000,
                                    100000000000000000,
                                    1000000000000000000};

// Copies instead of casting the pointer, because values lie back to back in a record and may start
// at any address. The view must hold at least sizeof(T) bytes.
template <typename T> T load(std::string_view bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

template <typename T> QByteArray store(T value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> int compare(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Succeeds only if the number takes up the whole text, so "12x", " 12" and "+12" fail, as does a
// number too large for T. Also serves doubles.
template <typename T> bool parseWhole(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc() && stop == end;
}

[[noreturn]] void notValid(const FieldDef& def, const QVariant& value) {
    throw EDatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                             .arg(value.toString(), typeWord(def.type), def.name));
}

// Bool is not among these types; callers that take it as 0 or 1 test for it themselves.
bool isIntegral(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

bool isTextual(const QVariant& value) {
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

// Trims the blanks around a text before it is parsed, since the parsers accept none. toText does
// not come through here, so stored texts keep theirs.
QByteArray textBytes(const QVariant& value) {
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray().trimmed()
                                                   : value.toString().trimmed().toUtf8();
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// Accepts whole numbers, booleans, floats without a fraction and number texts, then applies the
// 32-bit range to all types but LargeInt.
int64_t toInteger(const FieldDef& def, const QVariant& value) {
    int64_t n = 0;
    // Unsigned 64-bit values are tested before conversion: above INT64_MAX they would turn
    // negative and could pass as valid.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong u = value.toULongLong();
        if (u > qulonglong(INT64_MAX)) {
            notValid(def, value);
        }
        n = int64_t(u);
    } else if (isIntegral(value) || value.typeId() == QMetaType::Bool) {
        n = value.toLongLong();
    } else if (isFloating(value)) {
        const double d = value.toDouble();
        // 3.0 becomes 3, while 3.5 is refused. The limit lies just below 2^63, about 9.22e18, from
        // where the cast to int64_t would be undefined.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) {
            notValid(def, value);
        }
        n = int64_t(d);
    } else if (!isTextual(value) || !parseWhole(view(textBytes(value)), n)) {
        notValid(def, value);
    }
    if (def.type != FieldType::LargeInt && (n < INT32_MIN || n > INT32_MAX)) {
        notValid(def, value);
    }
    return n;
}

// Brings numbers into text first, so that parseDecimal alone applies rounding and the digit
// limits. A double goes through its shortest text: 0.1 is scaled as "0.1" and not as the binary
// fraction behind it. A value of another type leaves the text empty, which parseDecimal refuses.
int64_t toDecimal(const FieldDef& def, const QVariant& value) {
    QByteArray text;
    if (isIntegral(value) || value.typeId() == QMetaType::Bool) {
        text = QByteArray::number(value.toLongLong());
    } else if (isFloating(value) && std::isfinite(value.toDouble())) {
        text = doubleText(value.toDouble());
    } else if (isTextual(value)) {
        text = textBytes(value);
    }
    int64_t scaled = 0;
    if (!parseDecimal(view(text), def.precision, def.scale, scaled)) {
        notValid(def, value);
    }
    return scaled;
}

// Without cut the length is not looked at. Bytes are checked to be UTF-8, as decodeValue and
// compareValues rely on it.
QByteArray toText(const FieldDef& def, const QVariant& value, bool cut) {
    QByteArray bytes;
    if (value.typeId() == QMetaType::QByteArray) {
        bytes = value.toByteArray();
        if (!isValidUtf8(view(bytes))) {
            throw EDatabaseError(
                QStringLiteral("The bytes for field '%1' are not UTF-8 text").arg(def.name));
        }
    } else if (value.typeId() == QMetaType::QString) {
        bytes = value.toString().toUtf8();
    } else if (isFloating(value) && std::isfinite(value.toDouble())) {
        bytes = doubleText(value.toDouble());
    } else if (value.typeId() == QMetaType::Bool) {
        bytes = value.toBool() ? QByteArrayLiteral("True") : QByteArrayLiteral("False");
    } else if (isIntegral(value) || value.typeId() == QMetaType::QDateTime ||
               value.typeId() == QMetaType::QDate) {
        bytes = value.toString().toUtf8();
    } else {
        notValid(def, value);
    }
    // A character takes at least one byte, so a text with no more bytes than size cannot have too
    // many characters and needs no counting. Memos are never cut.
    if (cut && def.type == FieldType::Text && bytes.size() > def.size) {
        bytes.truncate(qsizetype(utf8PrefixLength(view(bytes), def.size)));
    }
    return bytes;
}

// A date alone means midnight UTC. A value of an unsupported type or an unreadable text leaves the
// QDateTime invalid, which dateTimeToTimestamp refuses together with years outside 1 to 9999.
int64_t toTimestamp(const FieldDef& def, const QVariant& value) {
    QDateTime when;
    if (value.typeId() == QMetaType::QDateTime) {
        when = value.toDateTime();
    } else if (value.typeId() == QMetaType::QDate) {
        when = value.toDate().startOfDay(Qt::UTC);
    } else if (isTextual(value)) {
        when = QDateTime::fromString(QString::fromUtf8(textBytes(value)), Qt::ISODateWithMs);
        if (when.timeSpec() == Qt::LocalTime) { // no zone written: the text is UTC
            // Keeps the written clock time and only changes its zone. Converting instead would
            // shift the value by the machine's offset from UTC.
            when = QDateTime(when.date(), when.time(), Qt::UTC);
        }
    }
    int64_t msecs = 0;
    if (!dateTimeToTimestamp(when, msecs)) {
        notValid(def, value);
    }
    return msecs;
}

// Any number but 0 is true. Of the texts only "true" and "false" count, in any case, so "1" is
// refused.
bool toBoolean(const FieldDef& def, const QVariant& value) {
    if (value.typeId() == QMetaType::Bool || isIntegral(value)) {
        return value.toLongLong() != 0;
    }
    if (isTextual(value)) {
        const QByteArray text = textBytes(value).toLower();
        if (text == "true") {
            return true;
        }
        if (text == "false") {
            return false;
        }
    }
    notValid(def, value);
}

} // namespace

// Accepts only well-formed UTF-8: each character in its shortest form, no surrogates and nothing
// above U+10FFFF. The empty text is valid.
bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        // Eight ASCII bytes at a time: most texts are ASCII throughout.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // The mask picks the top bit of each of the eight bytes; one set bit means a byte
            // outside ASCII, left to the slower steps below.
            if (word & 0x8080808080808080ull) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        // 0xC0 and 0xC1 are left out because they could only start a two-byte form of an ASCII
        // character. A continuation byte in this place matches no branch either.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes; this test keeps the loop below from reading past the
        // end.
        if (end - p <= extra) {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Catches what the lead byte alone cannot tell. E0 80 80 decodes to 0, below 0x800, so it
        // is an overlong form; ED A0 80 gives 0xD800, a surrogate.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

// Returns the bytes taken by the first maxChars characters, or the full size if there are no more
// than that. Characters are counted at their first byte, so a cut never splits one: for the bytes
// 61 C3 A9 62 and maxChars 2 the result is 3.
size_t utf8PrefixLength(std::string_view utf8, int maxChars) {
    int chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) {
                return i;
            }
            ++chars;
        }
    }
    return utf8.size();
}

bool parseInt32(std::string_view text, int32_t& out) {
    return parseWhole(text, out);
}

bool parseInt64(std::string_view text, int64_t& out) {
    return parseWhole(text, out);
}

bool parseDouble(std::string_view text, double& out) {
    // from_chars also reads "inf" and "nan", which a float field may not hold.
    return parseWhole(text, out) && std::isfinite(out);
}

// Reads plain digits with an optional minus and point into an integer scaled by 10^scale, without
// passing through a double. "12.345" with precision 5 and scale 2 gives whole 12, fraction 34 and
// a round-up, so 1200 + 34 + 1 = 1235. ".5" and "5." are accepted; exponents, blanks and a plus
// sign are not. out is written only on success. Precision must be at most 18 and scale between 0
// and precision.
bool parseDecimal(std::string_view text, int precision, int scale, int64_t& out) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i += negative ? 1 : 0;
    const auto isDigit = [&](size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    };
    int64_t whole = 0;
    int wholeDigits = 0;
    const size_t wholeStart = i;
    for (; isDigit(i); ++i) {
        // Leading zeros do not count as digits, so "0012" needs room for two. Stopping at
        // precision - scale digits also keeps whole from overflowing.
        if (whole != 0 || text[i] != '0') {
            if (++wholeDigits > precision - scale) {
                return false;
            }
            whole = whole * 10 + (text[i] - '0');
        }
    }
    bool anyDigit = i > wholeStart;
    int64_t fraction = 0;
    bool roundUp = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int digits = 0;
        for (; isDigit(i); ++i, ++digits) {
            anyDigit = true;
            if (digits < scale) {
                fraction = fraction * 10 + (text[i] - '0');
            } else if (digits == scale) {
                // Only the first digit past the scale decides the rounding; later ones are read
                // but change nothing.
                roundUp = text[i] >= '5';
            }
        }
        // Fills up a short fraction: "1.5" with scale 2 has read 5 and needs 50.
        for (; digits < scale; ++digits) {
            fraction *= 10;
        }
    } else {
        fraction = 0;
    }
    if (!anyDigit || i != text.size()) {
        return false;
    }
    int64_t scaled = whole * kPowersOfTen[scale] + fraction + (roundUp ? 1 : 0);
    // Rounding can carry into a new digit: "999.995" with precision 5 and scale 2 becomes 99900 +
    // 99 + 1 = 100000, one digit too many.
    if (scaled >= kPowersOfTen[precision]) {
        return false;
    }
    // The sign comes last, so halves round away from zero: "-12.345" gives -1235.
    out = negative ? -scaled : scaled;
    return true;
}

bool decimalFits(int64_t scaled, int precision) {
    return scaled > -kPowersOfTen[precision] && scaled < kPowersOfTen[precision];
}

// Writes the exact value without trailing zeros: with scale 2, 1250 becomes "12.5", 1200 becomes
// "12" and -1205 becomes "-12.05".
QByteArray decimalText(int64_t scaled, int scale) {
    const bool negative = scaled < 0;
    // Negating as unsigned also works for the smallest int64_t, whose positive counterpart does
    // not exist in the signed type.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    const uint64_t unit = uint64_t(kPowersOfTen[scale]);
    QByteArray text = negative ? QByteArrayLiteral("-") : QByteArray();
    text += QByteArray::number(magnitude / unit);
    uint64_t fraction = magnitude % unit;
    if (fraction != 0) {
        // Restores the zeros after the point that the number lost: 5 with scale 2 is "05". The
        // fraction is not 0, so the loop below stops before the digits run out.
        QByteArray digits = QByteArray::number(fraction).rightJustified(scale, '0');
        while (digits.endsWith('0')) {
            digits.chop(1);
        }
        text += '.' + digits;
    }
    return text;
}

// Gives the shortest text that reads back as the same double. No terminating zero is written, so
// the length comes from the end pointer; 32 bytes are ample for such a text.
QByteArray doubleText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, qsizetype(result.ptr - buffer));
}

bool isTimestampInRange(int64_t msecs) {
    return msecs >= kMinTimestamp && msecs <= kMaxTimestamp;
}

QDateTime timestampToDateTime(int64_t msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

bool dateTimeToTimestamp(const QDateTime& value, int64_t& out) {
    if (!value.isValid()) {
        return false;
    }
    out = value.toMSecsSinceEpoch();
    return isTimestampInRange(out);
}

// The result owns its data, so it outlives the record the bytes lie in.
QVariant decodeValue(const FieldDef& def, std::string_view bytes) {
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        return load<int32_t>(bytes);
    case FieldType::LargeInt:
        return qlonglong(load<int64_t>(bytes));
    case FieldType::Float:
        return load<double>(bytes);
    case FieldType::Decimal:
        // Decimals with more digits than a double holds lose their last ones here; valueText gives
        // them exactly.
        return double(load<int64_t>(bytes)) / double(kPowersOfTen[def.scale]);
    case FieldType::Text:
    case FieldType::Memo:
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    case FieldType::Blob:
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    case FieldType::Timestamp:
        return timestampToDateTime(load<int64_t>(bytes));
    case FieldType::Boolean:
        return bytes[0] != 0;
    }
    return {};
}

// An invalid QVariant is refused for every type, so a caller must store NULL without coming here.
// Only Text fields heed cut.
QByteArray encodeValue(const FieldDef& def, const QVariant& value, bool cut) {
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        // toInteger has already held these types to 32 bits, so the narrowing loses nothing.
        return store(int32_t(toInteger(def, value)));
    case FieldType::LargeInt:
        return store(toInteger(def, value));
    case FieldType::Float: {
        double d = 0;
        if (isIntegral(value) || isFloating(value)) {
            d = value.toDouble();
        } else if (!isTextual(value) || !parseDouble(view(textBytes(value)), d)) {
            notValid(def, value);
        }
        if (!std::isfinite(d)) {
            notValid(def, value);
        }
        return store(d);
    }
    case FieldType::Decimal:
        return store(toDecimal(def, value));
    case FieldType::Text:
    case FieldType::Memo:
        return toText(def, value, cut);
    case FieldType::Blob:
        // A blob takes a string as its UTF-8 bytes, and a byte array unchanged.
        if (value.typeId() == QMetaType::QString) {
            return value.toString().toUtf8();
        }
        if (value.typeId() != QMetaType::QByteArray) {
            notValid(def, value);
        }
        return value.toByteArray();
    case FieldType::Timestamp:
        return store(toTimestamp(def, value));
    case FieldType::Boolean:
        return store(char(toBoolean(def, value) ? 1 : 0));
    }
    notValid(def, value);
}

QString valueText(const FieldDef& def, std::string_view bytes) {
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        return QString::number(load<int32_t>(bytes));
    case FieldType::LargeInt:
        return QString::number(load<int64_t>(bytes));
    case FieldType::Float:
        return QString::fromLatin1(doubleText(load<double>(bytes)));
    case FieldType::Decimal:
        return QString::fromLatin1(decimalText(load<int64_t>(bytes), def.scale));
    case FieldType::Text:
    case FieldType::Memo:
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    case FieldType::Blob:
        // Latin-1 maps each byte to one character, so any bytes can be shown and none are lost.
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    case FieldType::Timestamp: {
        const QDateTime when = timestampToDateTime(load<int64_t>(bytes));
        // Milliseconds appear only when there are some: 1000 gives "1970-01-01 00:00:01" and 1500
        // gives "1970-01-01 00:00:01.500".
        return when.toString(when.time().msec() != 0 ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                     : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case FieldType::Boolean:
        return bytes[0] != 0 ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

// Returns -1, 0 or 1. Decimals are compared as scaled integers, which orders them rightly only if
// both have the same scale, as values of one field do.
int compareValues(FieldType type, std::string_view a, std::string_view b) {
    switch (type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        return compare(load<int32_t>(a), load<int32_t>(b));
    case FieldType::LargeInt:
    case FieldType::Decimal:
    case FieldType::Timestamp:
        return compare(load<int64_t>(a), load<int64_t>(b));
    case FieldType::Float:
        return compare(load<double>(a), load<double>(b));
    case FieldType::Boolean:
        return compare(a[0], b[0]);
    case FieldType::Text:
    case FieldType::Memo:
    case FieldType::Blob:
        break;
    }
    // Bytes of UTF-8 in order are code points in order.
    const size_t common = std::min(a.size(), b.size());
    // memcmp is skipped when a side is empty, as its pointer may then be null. If the common part
    // is equal, the shorter value comes first: "ab" before "abc".
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return c != 0 ? (c < 0 ? -1 : 1) : compare(a.size(), b.size());
}

} // namespace kv::dataset

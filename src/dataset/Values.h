#pragma once

#include "dataset/FieldDef.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <cstdint>
#include <string_view>

namespace kv::dataset {

// How values are held in a record (see RecordStore.h): integers and automatic increments as
// int32, large integers as int64, floats as double, decimals as int64 scaled by 10^scale,
// timestamps as int64 milliseconds since 1970-01-01T00:00 UTC, booleans as one byte 0 or 1,
// texts and memos as UTF-8, blobs as they are.

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);
// The length in bytes of the first maxChars code points of valid UTF-8.
size_t utf8PrefixLength(std::string_view utf8, int maxChars);

// Whole text as a number in the C locale; false for anything else ("", "+1", " 1", "1e").
bool parseInt32(std::string_view text, int32_t& out);
bool parseInt64(std::string_view text, int64_t& out);
bool parseDouble(std::string_view text, double& out); // finite values only
// A decimal "-123.45" into an integer scaled by 10^scale, rounded half away from zero past the
// scale; false for bad syntax or more than precision - scale digits before the point.
bool parseDecimal(std::string_view text, int precision, int scale, int64_t& out);
// Whether a scaled decimal has at most precision digits.
bool decimalFits(int64_t scaled, int precision);
// The shortest text of a scaled decimal: "22.5", "-0.000000001", "3".
QByteArray decimalText(int64_t scaled, int scale);
// The shortest text that reads back to the same double.
QByteArray doubleText(double value);

// Timestamps: milliseconds since 1970-01-01T00:00 UTC, years 1 to 9999.
bool isTimestampInRange(int64_t msecs);
QDateTime timestampToDateTime(int64_t msecs);
// A valid QDateTime, taken in UTC; false outside years 1 to 9999.
bool dateTimeToTimestamp(const QDateTime& value, int64_t& out);

// The value of a field from its record bytes (never NULL here).
QVariant decodeValue(const FieldDef& def, std::string_view bytes);
// The record bytes of value for the field: converts numbers, texts and dates the way a field
// assignment does, and cuts texts to the field's size when cut is true. Throws EDatabaseError
// ("'abc' is not a valid integer value for field 'X'") for a value that does not convert.
QByteArray encodeValue(const FieldDef& def, const QVariant& value, bool cut = true);
// The value as text, as a field reads it: numbers in the C locale, timestamps as
// "yyyy-MM-dd HH:mm:ss[.zzz]", booleans "True"/"False", blobs byte for byte (Latin-1).
QString valueText(const FieldDef& def, std::string_view bytes);
// Orders two values of an orderable type: negative, 0 or positive. Texts compare by code point.
int compareValues(FieldType type, std::string_view a, std::string_view b);

} // namespace kv::dataset

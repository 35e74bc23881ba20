#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

namespace kv::dataset {

// The types of value a field holds, each with the data packet fieldtype it is written as.
enum class FieldType : uint8_t {
    Integer,   // "i4": 32-bit signed
    LargeInt,  // "i8": 64-bit signed
    AutoInc,   // "i4" SUBTYPE="Autoinc": 32-bit, numbered by the dataset when posted empty
    Float,     // "r8": IEEE double, finite
    Decimal,   // "fixed" WIDTH=precision DECIMALS=scale: exact, at most 18 digits
    Text,      // "string" WIDTH=size: at most size characters (code points)
    Memo,      // "bin.hex" SUBTYPE="Text": text of any length
    Blob,      // "bin.hex" SUBTYPE="Binary": raw bytes
    Timestamp, // "SQLdateTime": date and time to the millisecond, years 1 to 9999, UTC
    Boolean,   // "boolean"
};

// Data fields are stored and written to packets; calculated fields are computed per record.
enum class FieldKind : uint8_t { Data, Calculated };

// The definition of one field. Build one with a factory and the modifiers:
//
//   FieldDef::text("LANGUAGE_CODE", 3).asRequired()
//   FieldDef::decimal("ISONLINE", 15, 9)
//   FieldDef::floating("cLINEPRICE").asCalculated()
struct FieldDef {
    // Longest text size a field may declare, in characters.
    static constexpr int kMaxTextSize = 32767;
    // Most digits a decimal holds: it is kept as a 64-bit integer scaled by 10^scale.
    static constexpr int kMaxDecimalPrecision = 18;
    // Longest field name, in characters (ASCII).
    static constexpr int kMaxNameLength = 255;

    QString name;
    FieldType type = FieldType::Integer;
    FieldKind kind = FieldKind::Data;
    int size = 0;      // Text: characters
    int precision = 0; // Decimal: digits; Float: significant digits shown (0: 15)
    int scale = 0;     // Decimal: digits after the point
    bool required = false;
    bool readOnly = false;

    static FieldDef integer(QString name);
    static FieldDef largeInt(QString name);
    static FieldDef autoInc(QString name);
    static FieldDef floating(QString name);
    static FieldDef decimal(QString name, int precision, int scale);
    static FieldDef text(QString name, int size);
    static FieldDef memo(QString name);
    static FieldDef blob(QString name);
    static FieldDef timestamp(QString name);
    static FieldDef boolean(QString name);

    FieldDef asRequired(bool on = true) const;
    FieldDef asReadOnly(bool on = true) const;
    FieldDef asCalculated() const;

    bool isCalculated() const { return kind == FieldKind::Calculated; }
    bool operator==(const FieldDef&) const = default;
};

// Bytes a value of type takes in a record (4, 8 or 1), or 0 for texts and blobs.
int fixedWidth(FieldType type);
// Whether values of type can be ordered by an index (not memos and blobs).
bool isOrderable(FieldType type);
// A word for the type in messages: "integer", "text", ...
QString typeWord(FieldType type);
// Throws EDatabaseError naming the field when def cannot be a field (bad name or sizes).
void checkFieldDef(const FieldDef& def);
// Whether name can be a field name: ASCII letters, digits, '_', '-' and '.', not starting with
// a digit, '-' or '.', 1 to kMaxNameLength characters (it becomes an XML attribute name).
bool isValidFieldName(std::string_view utf8Name);

} // namespace kv::dataset

/*
 * Builds field definitions, describes their types and decides whether a definition may become a
 * field. The factories fill a FieldDef through make without checking anything, and the modifiers
 * return changed copies, so a chain of calls leaves each earlier definition as it was. A wrong
 * name or size therefore surfaces only when checkFieldDef runs, which throws at the first rule
 * broken: the name, then the sizes of the type. The type functions are plain lookups without
 * shared state.
 */
#include "FieldDef.h"

#include "dataset/DataSetErrors.h"

namespace kv::dataset {

namespace {

// Sizes a factory does not pass stay 0, and kind, required and readOnly keep the struct's
// defaults: a data field, optional and writable.
FieldDef make(QString name, FieldType type, int size = 0, int precision = 0, int scale = 0) {
    FieldDef def;
    def.name = std::move(name);
    def.type = type;
    def.size = size;
    def.precision = precision;
    def.scale = scale;
    return def;
}

// ASCII only: every such name is an XML name and survives any text conversion unchanged.
bool isNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

FieldDef FieldDef::integer(QString name) {
    return make(std::move(name), FieldType::Integer);
}
FieldDef FieldDef::largeInt(QString name) {
    return make(std::move(name), FieldType::LargeInt);
}
FieldDef FieldDef::autoInc(QString name) {
    return make(std::move(name), FieldType::AutoInc);
}
FieldDef FieldDef::floating(QString name) {
    // Stores the 15 outright. A definition with precision 0 also passes checkFieldDef, but
    // operator== sees the two as different.
    return make(std::move(name), FieldType::Float, 0, 15);
}
FieldDef FieldDef::decimal(QString name, int precision, int scale) {
    return make(std::move(name), FieldType::Decimal, 0, precision, scale);
}
FieldDef FieldDef::text(QString name, int size) {
    return make(std::move(name), FieldType::Text, size);
}
FieldDef FieldDef::memo(QString name) {
    return make(std::move(name), FieldType::Memo);
}
FieldDef FieldDef::blob(QString name) {
    return make(std::move(name), FieldType::Blob);
}
FieldDef FieldDef::timestamp(QString name) {
    return make(std::move(name), FieldType::Timestamp);
}
FieldDef FieldDef::boolean(QString name) {
    return make(std::move(name), FieldType::Boolean);
}

// Passing false takes the flag back on the copy; asCalculated below has no such way back.
FieldDef FieldDef::asRequired(bool on) const {
    FieldDef def = *this;
    def.required = on;
    return def;
}

FieldDef FieldDef::asReadOnly(bool on) const {
    FieldDef def = *this;
    def.readOnly = on;
    return def;
}

FieldDef FieldDef::asCalculated() const {
    FieldDef def = *this;
    def.kind = FieldKind::Calculated;
    return def;
}

// The widths must match what encodeValue in Values.cpp stores: an int32_t, an int64_t or double,
// or a single char. Types of varying length leave the switch for the 0 at the end.
int fixedWidth(FieldType type) {
    switch (type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        return 4;
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::Decimal:
    case FieldType::Timestamp:
        return 8;
    case FieldType::Boolean:
        return 1;
    case FieldType::Text:
    case FieldType::Memo:
    case FieldType::Blob:
        break;
    }
    return 0;
}

bool isOrderable(FieldType type) {
    return type != FieldType::Memo && type != FieldType::Blob;
}

QString typeWord(FieldType type) {
    switch (type) {
    case FieldType::Integer:
        return QStringLiteral("integer");
    case FieldType::LargeInt:
        return QStringLiteral("large integer");
    case FieldType::AutoInc:
        return QStringLiteral("automatic increment");
    case FieldType::Float:
        return QStringLiteral("float");
    case FieldType::Decimal:
        return QStringLiteral("decimal");
    case FieldType::Text:
        return QStringLiteral("text");
    case FieldType::Memo:
        return QStringLiteral("memo");
    case FieldType::Blob:
        return QStringLiteral("blob");
    case FieldType::Timestamp:
        return QStringLiteral("timestamp");
    case FieldType::Boolean:
        return QStringLiteral("boolean");
    }
    return QStringLiteral("unknown");
}

// Works on bytes. Since only ASCII passes, bytes and characters count the same in an accepted
// name.
bool isValidFieldName(std::string_view name) {
    // The empty test must come first, because name[0] is read in the same condition.
    if (name.empty() || name.size() > size_t(FieldDef::kMaxNameLength) ||
        !isNameStart(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (const char c : name) {
        if (!isNameChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

void checkFieldDef(const FieldDef& def) {
    // A letter outside ASCII becomes several bytes of 0x80 or more, and isValidFieldName refuses
    // each of them.
    const QByteArray name = def.name.toUtf8();
    if (!isValidFieldName(std::string_view(name.constData(), size_t(name.size())))) {
        throw EDatabaseError(QStringLiteral("Invalid field name '%1'").arg(def.name));
    }
    if (def.type == FieldType::Text && (def.size < 1 || def.size > FieldDef::kMaxTextSize)) {
        throw EDatabaseError(QStringLiteral("Field '%1' has the size %2; a text field holds 1 to "
                                            "%3 characters")
                                 .arg(def.name)
                                 .arg(def.size)
                                 .arg(FieldDef::kMaxTextSize));
    }
    // With 18 digits the largest scaled value is 10^18 - 1, which still fits a signed 64-bit
    // integer. Precision 15 with scale 9 leaves 6 digits before the point; scale may equal
    // precision, leaving none, but precision 2 with scale 3 is refused.
    if (def.type == FieldType::Decimal &&
        (def.precision < 1 || def.precision > FieldDef::kMaxDecimalPrecision || def.scale < 0 ||
         def.scale > def.precision)) {
        throw EDatabaseError(QStringLiteral("Field '%1' has precision %2 and scale %3; a decimal "
                                            "field has 1 to %4 digits, of which 0 to all after "
                                            "the point")
                                 .arg(def.name)
                                 .arg(def.precision)
                                 .arg(def.scale)
                                 .arg(FieldDef::kMaxDecimalPrecision));
    }
    // 17 significant digits are enough to tell any two doubles apart.
    if (def.type == FieldType::Float && (def.precision < 0 || def.precision > 17)) {
        throw EDatabaseError(
            QStringLiteral("Field '%1' shows %2 digits; a float field shows 1 to 17 (0: 15)")
                .arg(def.name)
                .arg(def.precision));
    }
}

} // namespace kv::dataset

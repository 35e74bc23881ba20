// The binary dataset file, little-endian throughout:
//
//   offset size  content
//   0      8     magic "KVCDS" 1A 0D 0A (the CR LF and ^Z catch text-mode copies)
//   8      2     format version, 1; a newer version is refused with its number
//   10     2     flags, 0; anything else is refused
//   12     4     number of fields F, 1 to 1024
//   16     4     number of records R
//   20           F field descriptors:
//                  1  type: 1 integer, 2 large integer, 3 automatic increment, 4 float,
//                     5 decimal, 6 text, 7 memo, 8 blob, 9 timestamp, 10 boolean
//                  1  attributes: bit 0 required, bit 1 read-only; the other bits 0
//                  2  length N of the name, 1 to 255
//                  N  the name: ASCII letters, digits, "_", "-" and "."
//                  4  text: size in characters, 1 to 32767; else 0
//                  1  decimal: precision, 1 to 18; else 0
//                  1  decimal: scale, 0 to precision; else 0
//                R records, each the F values in field order:
//                  4  length L of the value; FFFFFFFF: NULL, and no bytes follow
//                  L  integer and automatic increment: int32; large integer: int64;
//                     float: IEEE 754 binary64, finite; decimal: int64 scaled by 10^scale,
//                     below 10^precision; timestamp: int64 milliseconds since
//                     1970-01-01T00:00 UTC, years 1 to 9999; boolean: one byte, 0 or 1;
//                     text and memo: UTF-8 (a text longer than its size is cut on reading);
//                     blob: the bytes
//   then nothing: bytes after the last record are refused.
#include "DataPacketBinary.h"

#include "dataset/DataSetErrors.h"
#include "dataset/Values.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace kv::dataset {

namespace {

constexpr uint32_t kNullLength = 0xFFFFFFFFu;
constexpr qsizetype kHeaderSize = 20;

constexpr FieldType kTypes[] = {FieldType::Integer, FieldType::LargeInt, FieldType::AutoInc,
                                FieldType::Float,   FieldType::Decimal,  FieldType::Text,
                                FieldType::Memo,    FieldType::Blob,     FieldType::Timestamp,
                                FieldType::Boolean};

uint8_t typeCode(FieldType type) {
    for (size_t i = 0; i < std::size(kTypes); ++i) {
        if (kTypes[i] == type) {
            return uint8_t(i + 1);
        }
    }
    return 0;
}

template <typename T> void put(QByteArray& out, T value) {
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Fixed-width values: the record's host order to the file's little-endian, and back.
void appendFixed(QByteArray& out, std::string_view bytes) {
    if (bytes.size() == 4) {
        uint32_t v;
        std::memcpy(&v, bytes.data(), 4);
        put(out, v);
    } else if (bytes.size() == 8) {
        uint64_t v;
        std::memcpy(&v, bytes.data(), 8);
        put(out, v);
    } else {
        out.append(bytes.data(), qsizetype(bytes.size()));
    }
}

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_begin(bytes.constData()), m_p(m_begin), m_end(m_begin + bytes.size()) {}

    [[noreturn]] void fail(const QString& what) const {
        throw EDataPacketError(
            QStringLiteral("Binary dataset file: %1 (at byte %2)").arg(what).arg(m_p - m_begin));
    }
    size_t left() const { return size_t(m_end - m_p); }
    std::string_view take(size_t n, const char* what) {
        if (left() < n) {
            fail(QStringLiteral("the file ends inside %1").arg(QString::fromLatin1(what)));
        }
        const std::string_view s(m_p, n);
        m_p += n;
        return s;
    }
    template <typename T> T get(const char* what) {
        T value;
        std::memcpy(&value, take(sizeof value, what).data(), sizeof value);
        return qFromLittleEndian(value);
    }

private:
    const char* m_begin;
    const char* m_p;
    const char* m_end;
};

FieldDef readField(Reader& in, int number) {
    const uint8_t code = in.get<uint8_t>("a field descriptor");
    const uint8_t attributes = in.get<uint8_t>("a field descriptor");
    const uint16_t nameLength = in.get<uint16_t>("a field descriptor");
    const std::string_view name = in.take(nameLength, "a field name");
    FieldDef def;
    def.name = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const uint32_t size = in.get<uint32_t>("a field descriptor");
    def.precision = in.get<uint8_t>("a field descriptor");
    def.scale = in.get<uint8_t>("a field descriptor");
    if (!isValidFieldName(name)) {
        in.fail(QStringLiteral("field %1 has no valid name").arg(number));
    }
    if (code == 0 || code > std::size(kTypes)) {
        in.fail(QStringLiteral("field '%1' has the unknown type %2").arg(def.name).arg(code));
    }
    if ((attributes & ~3u) != 0) {
        in.fail(
            QStringLiteral("field '%1' has unknown attributes %2").arg(def.name).arg(attributes));
    }
    def.type = kTypes[code - 1];
    def.required = (attributes & 1) != 0;
    def.readOnly = (attributes & 2) != 0;
    def.size = int(qMin<uint32_t>(size, uint32_t(FieldDef::kMaxTextSize) + 1));
    const bool noDigits = def.precision == 0 && def.scale == 0;
    const bool sizesFit = def.type == FieldType::Text      ? noDigits
                          : def.type == FieldType::Decimal ? size == 0
                                                           : size == 0 && noDigits;
    if (!sizesFit) {
        in.fail(QStringLiteral("field '%1' has sizes its type does not have").arg(def.name));
    }
    if (def.type == FieldType::Float) {
        def.precision = 15;
    }
    try {
        checkFieldDef(def);
    } catch (const EDatabaseError& e) {
        in.fail(e.message());
    }
    return def;
}

// The bytes a value of the packet's field takes in the record's field, or -1 when it is not a
// value of that type. Texts are checked here, before they are cut to the record's size.
int64_t recordSize(const FieldDef& def, std::string_view v) {
    const int width = fixedWidth(def.type);
    if (width != 0) {
        return v.size() == size_t(width) ? width : -1;
    }
    if (def.type == FieldType::Blob) {
        return int64_t(v.size());
    }
    if (!isValidUtf8(v)) {
        return -1;
    }
    return def.type == FieldType::Text && v.size() > size_t(def.size)
               ? int64_t(utf8PrefixLength(v, def.size))
               : int64_t(v.size());
}

// Writes a value of recordSize bytes in the record's form; false when it is out of range.
bool writeValue(const FieldDef& packet, const FieldDef& def, std::string_view v, size_t size,
                char* out) {
    uint64_t raw = 0;
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc: {
        uint32_t u;
        std::memcpy(&u, v.data(), 4);
        u = qFromLittleEndian(u);
        std::memcpy(out, &u, 4);
        return true;
    }
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::Decimal:
    case FieldType::Timestamp:
        std::memcpy(&raw, v.data(), 8);
        raw = qFromLittleEndian(raw);
        break;
    case FieldType::Boolean:
        *out = v[0];
        return v[0] == 0 || v[0] == 1;
    case FieldType::Text:
    case FieldType::Memo:
    case FieldType::Blob:
        if (size != 0) {
            std::memcpy(out, v.data(), size);
        }
        return true;
    }
    auto n = int64_t(raw);
    bool ok = true;
    if (def.type == FieldType::Float) {
        double d;
        std::memcpy(&d, &raw, 8);
        ok = std::isfinite(d);
    } else if (def.type == FieldType::Timestamp) {
        ok = isTimestampInRange(n);
    } else if (def.type == FieldType::Decimal) {
        if (packet.scale != def.scale || packet.precision != def.precision) {
            const QByteArray text = decimalText(n, packet.scale);
            ok = decimalFits(n, packet.precision) &&
                 parseDecimal(std::string_view(text.constData(), size_t(text.size())),
                              def.precision, def.scale, n);
        }
        ok = ok && decimalFits(n, def.precision);
    }
    std::memcpy(out, &n, 8);
    return ok;
}

} // namespace

DataPacket DataPacketBinary::read(const QByteArray& bytes, const std::vector<FieldDef>* declared) {
    Reader in(bytes);
    if (in.take(sizeof kMagic, "the header") != std::string_view(kMagic, sizeof kMagic)) {
        in.fail(QStringLiteral("not a binary dataset file"));
    }
    const auto version = in.get<uint16_t>("the header");
    if (version != kVersion) {
        in.fail(version > kVersion ? QStringLiteral("the file has format version %1, newer than "
                                                    "version %2, which this program reads")
                                         .arg(version)
                                         .arg(kVersion)
                                   : QStringLiteral("format version %1 is not valid").arg(version));
    }
    if (in.get<uint16_t>("the header") != 0) {
        in.fail(QStringLiteral("unknown flags"));
    }
    const auto fieldCount = in.get<uint32_t>("the header");
    const auto recordCount = in.get<uint32_t>("the header");
    if (fieldCount == 0 || fieldCount > uint32_t(kMaxPacketFields)) {
        in.fail(
            QStringLiteral("%1 fields; 1 to %2 are read").arg(fieldCount).arg(kMaxPacketFields));
    }
    std::vector<FieldDef> packetFields;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        packetFields.push_back(readField(in, int(i + 1)));
    }
    // Every value takes at least its 4 length bytes: a count the bytes cannot hold is a lie.
    if (recordCount > in.left() / (4 * fieldCount)) {
        in.fail(
            QStringLiteral("%1 records announced, more than the file can hold").arg(recordCount));
    }
    PacketBinding binding(packetFields, declared);
    const std::vector<FieldDef>& fields = binding.fields();
    DataPacket packet;
    packet.records = RecordStore(int(fields.size()));
    packet.records.reserve(recordCount);
    const size_t count = fields.size();
    std::vector<std::string_view> values(fieldCount);
    std::vector<bool> nulls(fieldCount);
    std::vector<int64_t> sizes(count);
    for (uint32_t r = 1; r <= recordCount; ++r) {
        for (uint32_t i = 0; i < fieldCount; ++i) {
            const auto length = in.get<uint32_t>("a record");
            nulls[i] = length == kNullLength;
            values[i] = nulls[i] ? std::string_view() : in.take(length, "a value");
        }
        const auto invalid = [&](size_t i) {
            in.fail(QStringLiteral("record %1: the value of field '%2' is not a valid %3")
                        .arg(r)
                        .arg(fields[i].name, typeWord(fields[i].type)));
        };
        // Sizes first, so the record is written once, straight into the store.
        int64_t data = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto source = size_t(binding.source(int(i)));
            sizes[i] = nulls[source] ? 0 : recordSize(fields[i], values[source]);
            if (sizes[i] < 0) {
                invalid(i);
            }
            data += sizes[i];
        }
        if (data >= int64_t(RowView::kNullBit)) {
            in.fail(QStringLiteral("record %1 holds 2 GB or more").arg(r));
        }
        char* block = packet.records.place(4 * count + size_t(data));
        char* out = block + 4 * count;
        uint32_t end = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto source = size_t(binding.source(int(i)));
            if (!nulls[source] && !writeValue(packetFields[source], fields[i], values[source],
                                              size_t(sizes[i]), out)) {
                invalid(i);
            }
            out += sizes[i];
            end += uint32_t(sizes[i]);
            const uint32_t mark = nulls[source] ? end | RowView::kNullBit : end;
            std::memcpy(block + 4 * i, &mark, sizeof mark);
        }
        packet.records.addPlaced(block);
    }
    if (in.left() != 0) {
        in.fail(QStringLiteral("%1 bytes after the last record").arg(in.left()));
    }
    packet.fields = fields;
    return packet;
}

QByteArray DataPacketBinary::write(const std::vector<FieldDef>& fields, const RecordStore& records,
                                   const std::vector<uint32_t>& order) {
    QByteArray out;
    out.reserve(kHeaderSize + qsizetype(order.size() * fields.size()) * 16);
    out.append(kMagic, sizeof kMagic);
    put(out, kVersion);
    put(out, uint16_t(0));
    put(out, uint32_t(fields.size()));
    put(out, uint32_t(order.size()));
    for (const FieldDef& def : fields) {
        const QByteArray name = def.name.toUtf8();
        put(out, typeCode(def.type));
        put(out, uint8_t((def.required ? 1 : 0) | (def.readOnly ? 2 : 0)));
        put(out, uint16_t(name.size()));
        out += name;
        put(out, uint32_t(def.type == FieldType::Text ? def.size : 0));
        put(out, uint8_t(def.type == FieldType::Decimal ? def.precision : 0));
        put(out, uint8_t(def.type == FieldType::Decimal ? def.scale : 0));
    }
    for (const uint32_t id : order) {
        const RowView row = records.row(id);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (row.isNull(int(i))) {
                put(out, kNullLength);
                continue;
            }
            const std::string_view v = row.bytes(int(i));
            put(out, uint32_t(v.size()));
            if (fixedWidth(fields[i].type) != 0) {
                appendFixed(out, v);
            } else {
                out.append(v.data(), qsizetype(v.size()));
            }
        }
    }
    return out;
}

} // namespace kv::dataset

// Writes the XML data packet laid out at the top of DataPacketXmlReader.cpp: straight into one
// buffer, without line ends, as client datasets write it.
#include "DataPacketXml.h"
#include "dataset/Base64.h"
#include "dataset/DataSetErrors.h"
#include "dataset/Values.h"

#include <QDate>

#include <cstdio>
#include <cstring>

namespace kv::dataset {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
void append(QByteArray& out, std::string_view s) {
    out.append(s.data(), qsizetype(s.size()));
}

QByteArray fieldElement(const FieldDef& def) {
    // The quote around the fieldtype value is still open here. Each case closes it and may add
    // further attributes behind it, so a new case has to do the same.
    QByteArray e = "<FIELD attrname=\"" + def.name.toUtf8() + "\" fieldtype=\"";
    switch (def.type) {
    case FieldType::Integer:
        e += "i4\"";
        break;
    case FieldType::AutoInc:
        e += "i4\" SUBTYPE=\"Autoinc\"";
        break;
    case FieldType::LargeInt:
        e += "i8\"";
        break;
    case FieldType::Float:
        e += "r8\"";
        break;
    case FieldType::Decimal:
        // A scale of 2 and a precision of 10 give fieldtype="fixed" DECIMALS="2" WIDTH="10".
        e += "fixed\" DECIMALS=\"" + QByteArray::number(def.scale) + "\" WIDTH=\"" +
             QByteArray::number(def.precision) + '"';
        break;
    case FieldType::Text:
        e += "string\" WIDTH=\"" + QByteArray::number(def.size) + '"';
        break;
    case FieldType::Memo:
        e += "bin.hex\" SUBTYPE=\"Text\"";
        break;
    case FieldType::Blob:
        e += "bin.hex\" SUBTYPE=\"Binary\"";
        break;
    case FieldType::Timestamp:
        e += "SQLdateTime\"";
        break;
    case FieldType::Boolean:
        e += "boolean\"";
        break;
    }
    if (def.required) {
        e += " required=\"true\"";
    }
    if (def.readOnly) {
        e += " readonly=\"true\"";
    }
    return e + "/>";
}

// A text in an attribute value. Tab, LF and CR are written as references, which keeps them
// through attribute normalisation; other control characters and U+FFFE/U+FFFF have no form
// in XML 1.0.
void appendEscaped(QByteArray& out, std::string_view text, const FieldDef& def, size_t row) {
    // Start of the run of bytes not yet copied to out. Runs are copied whole when a reference
    // interrupts them: for "a<b" the loop copies "a", adds the reference and sets plain to 2, and
    // the call after the loop copies "b".
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* ref = nullptr;
        switch (c) {
        case '&':
            ref = "&amp;";
            break;
        case '<':
            ref = "&lt;";
            break;
        case '>':
            ref = "&gt;";
            break;
        case '"':
            ref = "&quot;";
            break;
        case '\t':
            ref = "&#9;";
            break;
        case '\n':
            ref = "&#10;";
            break;
        case '\r':
            ref = "&#13;";
            break;
        default:
            // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF, so a third byte of BE or more
            // after EF BF finds both. The size test must come before text[i + 2] is read, as the
            // text may end after two bytes. Other bytes from 0x20 up pass unchanged.
            if (c < 0x20 || (c == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
                             static_cast<unsigned char>(text[i + 2]) >= 0xBE)) {
                throw EDataPacketError(
                    QStringLiteral("Field '%1' of record %2 holds a character an XML data packet "
                                   "cannot carry; save the dataset in the binary format")
                        .arg(def.name)
                        .arg(row));
            }
            // plain stays where it is, so this byte joins the current run.
            continue;
        }
        append(out, text.substr(plain, i - plain));
        out += ref;
        plain = i + 1;
    }
    append(out, text.substr(plain));
}

// Writes only what stands between the attribute's quotes; write() adds the quotes and calls this
// for non-null values only. row is used just for the error message.
void appendValue(QByteArray& out, const FieldDef& def, std::string_view bytes, size_t row) {
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::Decimal:
        out += valueText(def, bytes).toLatin1();
        return;
    case FieldType::Text:
        appendEscaped(out, bytes, def, row);
        return;
    case FieldType::Memo:
    case FieldType::Blob:
        appendBase64(out, bytes);
        return;
    case FieldType::Timestamp: {
        int64_t msecs;
        // Copied rather than read through a cast pointer, since the view need not be aligned for
        // an int64_t. The value must hold at least eight bytes.
        std::memcpy(&msecs, bytes.data(), sizeof msecs);
        out += DataPacketXml::timestampText(msecs);
        return;
    }
    case FieldType::Boolean:
        out += bytes[0] != 0 ? "TRUE" : "FALSE";
        return;
    }
}

} // namespace

// Writes the records named in order, in that sequence, so a record whose id is not listed is left
// out. If a value throws, the partly filled buffer is dropped with the call.
QByteArray DataPacketXml::write(const std::vector<FieldDef>& fields, const RecordStore& records,
                                const std::vector<uint32_t>& order) {
    QByteArray out;
    // A guess of 64 bytes per value plus room for the frame: 100 records of 5 fields reserve 32512
    // bytes. Longer data still fits, as the buffer grows.
    out.reserve(qsizetype(order.size()) * 64 * qsizetype(fields.size()) + 512);
    out += "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
           "<FIELDS>";
    // The text that opens each attribute, built once instead of for every record. Entry i belongs
    // to fields[i].
    std::vector<QByteArray> names;
    for (const FieldDef& def : fields) {
        out += fieldElement(def);
        names.push_back(' ' + def.name.toUtf8() + "=\"");
    }
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    size_t number = 0;
    for (const uint32_t id : order) {
        // Counts from 1 in output order, so an error names the record's place in the packet, not
        // its id in the store.
        ++number;
        const RowView row = records.row(id);
        out += "<ROW";
        for (size_t i = 0; i < fields.size(); ++i) {
            // A null has no attribute at all, which keeps it apart from an empty text, written as
            // an attribute with an empty value.
            if (!row.isNull(int(i))) {
                out += names[i];
                appendValue(out, fields[i], row.bytes(int(i)), number);
                out += '"';
            }
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

QByteArray DataPacketXml::timestampText(int64_t msecs) {
    // Rounds down to whole days, where plain division would round towards zero. For -1 the sum is
    // -86400000 / 86400000 = -1 day, leaving 86399999 in inDay, so the result is
    // 19691231T23:59:59999. inDay is thus never negative.
    const int64_t days = (msecs >= 0 ? msecs : msecs - 86399999) / 86400000;
    const int64_t inDay = msecs - days * 86400000;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    char buffer[40];
    // The milliseconds follow the seconds as three digits with no separator between them.
    const int n = std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d:%02d:%02d%03d",
                                date.year(), date.month(), date.day(), int(inDay / 3600000),
                                int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000));
    return QByteArray(buffer, n);
}

} // namespace kv::dataset

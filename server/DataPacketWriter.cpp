// Data packets are built as a pugixml tree, which nothing outside this file sees.
#include "DataPacketWriter.h"

#include <algorithm>
#include <pugixml.hpp>

namespace kv::platform {

namespace {

// Binary and Memo share one type text, so a reader tells them apart by the SUBTYPE the constructor
// adds. A new field type needs a case here and in valueText.
const char* fieldTypeText(PacketFieldType type) {
    switch (type) {
    case PacketFieldType::Integer:
        return "i4";
    case PacketFieldType::String:
        return "string";
    case PacketFieldType::Decimal:
        return "fixed";
    case PacketFieldType::Binary:
    case PacketFieldType::Memo:
        return "bin.hex";
    case PacketFieldType::DateTime:
        return "SQLdateTime";
    }
    return "";
}

// Lets pugixml save into a byte array. The array is held by reference and has to outlive the
// writer.
class ByteArrayOutput : public pugi::xml_writer {
public:
    explicit ByteArrayOutput(QByteArray& out) : m_out(out) {}
    void write(const void* data, size_t size) override {
        // pugixml may hand over a document in several pieces, so each is added to the end.
        m_out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& m_out;
};

// Characters, counting a surrogate pair once.
qsizetype characterCount(const QString& text) {
    // QString counts UTF-16 units, so a character beyond U+FFFF has the size 2. Leaving out its
    // low surrogate makes it count as 1 against the width of a field.
    qsizetype count = 0;
    for (const QChar c : text) {
        count += c.isLowSurrogate() ? 0 : 1;
    }
    return count;
}

// Whether XML 1.0 can carry text: no control characters but tab and line ends, no lone
// surrogates, no U+FFFE or U+FFFF. pugixml writes tab and line ends in attributes as references.
bool isXmlText(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
            return false;
        }
        // A complete pair is one valid character, and its second half is skipped. A surrogate that
        // reaches the next test has no partner, and UTF-8 cannot carry it.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

// Whether text is a decimal such as "-12.5" with at most precision - scale digits before the
// point and at most scale after it.
bool isDecimal(const QString& text, int precision, int scale) {
    // Only a minus sign is taken off; a plus sign stays and fails the digit test.
    const QStringView magnitude = QStringView(text).mid(text.startsWith(u'-') ? 1 : 0);
    const qsizetype point = magnitude.indexOf(u'.');
    const QStringView whole = point < 0 ? magnitude : magnitude.left(point);
    const QStringView fraction = point < 0 ? QStringView() : magnitude.mid(point + 1);
    const auto digitsOnly = [](QStringView part) {
        return std::all_of(part.begin(), part.end(),
                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // With precision 5 and scale 2, "-123.45" passes, while "1234" has too many digits before the
    // point and "1.234" too many after it. A point needs digits on both sides, so "5." and ".5"
    // are refused.
    return !whole.isEmpty() && whole.size() <= precision - scale && digitsOnly(whole) &&
           (point < 0 || (!fraction.isEmpty() && fraction.size() <= scale)) && digitsOnly(fraction);
}

} // namespace

// rowData is only a handle into the tree that doc owns. It is kept so that addRow can append
// without searching for the element again.
struct DataPacketWriter::Document {
    pugi::xml_document doc;
    pugi::xml_node rowData;
};

// Writes everything that comes before the rows, so the description of the fields is fixed from
// here on and addRow only adds to ROWDATA.
DataPacketWriter::DataPacketWriter(std::vector<PacketField> fields)
    : m_fields(std::move(fields)), m_doc(std::make_unique<Document>()) {
    pugi::xml_node declaration = m_doc->doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("standalone") = "yes";
    pugi::xml_node packet = m_doc->doc.append_child("DATAPACKET");
    packet.append_attribute("Version") = "2.0";
    pugi::xml_node metadata = packet.append_child("METADATA");
    pugi::xml_node fieldList = metadata.append_child("FIELDS");
    for (const PacketField& f : m_fields) {
        pugi::xml_node field = fieldList.append_child("FIELD");
        field.append_attribute("attrname") = f.name;
        field.append_attribute("fieldtype") = fieldTypeText(f.type);
        if (f.type == PacketFieldType::Decimal) {
            field.append_attribute("DECIMALS") = f.decimals;
        }
        // For a String the width is the greatest number of characters, for a Decimal the
        // precision, that is, all digits together. valueText checks values against the same
        // numbers.
        if (f.type == PacketFieldType::String || f.type == PacketFieldType::Decimal) {
            field.append_attribute("WIDTH") = f.width;
        }
        if (f.type == PacketFieldType::Binary) {
            field.append_attribute("SUBTYPE") = "Binary";
        } else if (f.type == PacketFieldType::Memo) {
            field.append_attribute("SUBTYPE") = "Text";
        }
        if (f.required) {
            field.append_attribute("required") = "true";
        }
        if (f.readOnly) {
            field.append_attribute("readonly") = "true";
        }
    }
    metadata.append_child("PARAMS");
    m_doc->rowData = packet.append_child("ROWDATA");
}

// Defined here because destroying the unique_ptr needs the complete Document, which is known only
// in this file.
DataPacketWriter::~DataPacketWriter() = default;

void DataPacketWriter::addRow(const std::vector<PacketValue>& values) {
    // Values belong to fields by position alone, so a row of another length cannot be matched up.
    if (values.size() != m_fields.size()) {
        throw EDataPacketError(QStringLiteral("A row of %1 values for %2 fields")
                                   .arg(values.size())
                                   .arg(m_fields.size()));
    }
    // Every value is checked before the row is added, so a refused row leaves no trace.
    std::vector<std::optional<QByteArray>> texts;
    texts.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        try {
            texts.push_back(valueText(m_fields[i], values[i]));
        } catch (const EDataPacketError& e) {
            // Adds the place to the plain reason from valueText. Rows count from 1 and refused
            // rows are not counted, so a second try after a refused first row is again "Row 1".
            throw EDataPacketError(QStringLiteral("Row %1, field %2: %3")
                                       .arg(m_rows + 1)
                                       .arg(QString::fromLatin1(m_fields[i].name), e.message()));
        }
    }
    pugi::xml_node row = m_doc->rowData.append_child("ROW");
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i]) { // NULL: no attribute
            row.append_attribute(m_fields[i].name)
                .set_value(texts[i]->constData(), size_t(texts[i]->size()));
        }
    }
    ++m_rows;
}

// Gives the attribute text of one value, or nothing for NULL. An empty string is not NULL: it
// gives an empty text, and the row gets an attribute without content.
std::optional<QByteArray> DataPacketWriter::valueText(const PacketField& field,
                                                      const PacketValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        if (field.required) {
            throw EDataPacketError(QStringLiteral("NULL in a required field"));
        }
        return std::nullopt;
    }
    // Both pointers are null when the value holds another type. Values are not converted between
    // types, except that a Decimal also accepts an int.
    const QString* string = std::get_if<QString>(&value);
    const int* number = std::get_if<int>(&value);
    switch (field.type) {
    case PacketFieldType::Integer:
        if (!number) {
            throw EDataPacketError(QStringLiteral("not an integer"));
        }
        return QByteArray::number(*number);
    case PacketFieldType::String:
        if (!string) {
            throw EDataPacketError(QStringLiteral("not a text"));
        }
        if (characterCount(*string) > field.width) {
            throw EDataPacketError(QStringLiteral("longer than %1 characters").arg(field.width));
        }
        if (!isXmlText(*string)) {
            throw EDataPacketError(QStringLiteral("holds characters XML cannot carry"));
        }
        return string->toUtf8();
    case PacketFieldType::Decimal: {
        // A value that is neither a number nor a text becomes an empty string, which isDecimal
        // refuses. An int is checked like a text: 1234 does not fit precision 5 with scale 2.
        const QString digits = number ? QString::number(*number) : string ? *string : QString();
        if (!isDecimal(digits, field.width, field.decimals)) {
            throw EDataPacketError(QStringLiteral("not a decimal of precision %1 and scale %2")
                                       .arg(field.width)
                                       .arg(field.decimals));
        }
        return digits.toLatin1();
    }
    case PacketFieldType::Binary:
        if (const QByteArray* bytes = std::get_if<QByteArray>(&value)) {
            return bytes->toBase64();
        }
        throw EDataPacketError(QStringLiteral("not bytes"));
    case PacketFieldType::Memo:
        if (!string) {
            throw EDataPacketError(QStringLiteral("not a text"));
        }
        // Base64 can carry any character, so a memo needs no isXmlText check, and no width is
        // applied to it.
        return string->toUtf8().toBase64();
    case PacketFieldType::DateTime: {
        const QDateTime* time = std::get_if<QDateTime>(&value);
        if (!time || !time->isValid()) {
            throw EDataPacketError(QStringLiteral("not a valid date and time"));
        }
        // Converted to UTC first, with the milliseconds directly behind the seconds: 03:04:05 and
        // 6 milliseconds ends in T03:04:05006.
        return time->toUTC().toString(QStringLiteral("yyyyMMdd'T'HH:mm:sszzz")).toLatin1();
    }
    }
    throw EDataPacketError(QStringLiteral("a field of an unknown type"));
}

QByteArray DataPacketWriter::toBytes() const {
    QByteArray bytes;
    ByteArrayOutput out(bytes);
    // Raw format adds no indentation or line breaks. The tree stays as it is, so more rows can be
    // added and the packet written again.
    m_doc->doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return bytes;
}

} // namespace kv::platform

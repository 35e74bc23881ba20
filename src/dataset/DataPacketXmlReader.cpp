// The XML data packet, as client datasets exchange it:
//
//   <?xml version="1.0" standalone="yes"?>
//   <DATAPACKET Version="2.0">
//     <METADATA>
//       <FIELDS>
//         <FIELD attrname="AAPPID" fieldtype="i4" required="true"/>
//         <FIELD attrname="ACAPTION" fieldtype="string" WIDTH="255"/>
//         <FIELD attrname="AICON" fieldtype="bin.hex" SUBTYPE="Binary"/>
//       </FIELDS>
//       <PARAMS/>
//     </METADATA>
//     <ROWDATA><ROW AAPPID="1" ACAPTION="Orders" AICON="AAEC"/></ROWDATA>
//   </DATAPACKET>
//
// Field types and value forms (a NULL is an absent attribute):
//   i4 (SUBTYPE="Autoinc": automatic increment), i8   decimal integer, "-12"
//   r8                                              C-locale number, "22.5", "1e+20"
//   fixed WIDTH=precision DECIMALS=scale            decimal text, "-0.000000001"; digits past
//                                                   the scale are rounded half away from zero
//   string WIDTH=characters (string.uni: bytes)     the text; longer texts are cut to WIDTH
//   bin.hex SUBTYPE="Binary" / "Text"               base64 of the bytes / of the UTF-8 text
//   SQLdateTime (also dateTime, date)               "20240315T14:30:05250": yyyymmdd, "T",
//                                                   hh:nn:ss, then three digits of
//                                                   milliseconds; read also without them and
//                                                   as a bare date
//   boolean                                         "TRUE" or "FALSE" (read in any case)
// Field attributes: required="true", readonly="true". PARAMS attributes are not used and are
// skipped. Anything else (other elements, unknown attributes, a RowState change log, nested
// datasets) is refused.
#include "DataPacketXml.h"
#include "dataset/Base64.h"
#include "dataset/DataSetErrors.h"
#include "dataset/Values.h"
#include "soap/XmlDocument.h"

#include <QDate>

namespace kv::dataset {

namespace {

using soap::sameText;
using soap::XmlAttribute;
using soap::XmlElement;

QString text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A value quoted in a message: at most 40 characters of it.
QString quoted(std::string_view bytes) {
    // One UTF-16 unit takes at most 3 bytes of UTF-8, so 120 bytes suffice for the 40 units shown,
    // and a huge value is not converted whole just for a message.
    const QString s = text(bytes.substr(0, 120));
    return s.size() > 40 || bytes.size() > 120 ? s.left(40) + QStringLiteral("...") : s;
}

[[noreturn]] void fail(const QString& message) {
    throw EDataPacketError(QStringLiteral("XML data packet: ") + message);
}

bool isTrue(std::string_view value, const QString& where) {
    const QString v = text(value).toLower();
    if (v != u"true" && v != u"false") {
        fail(QStringLiteral("%1 is '%2', not true or false").arg(where, quoted(value)));
    }
    return v == u"true";
}

// Only the named children, in this order, each once; optional ones may be missing.
struct Child {
    const char* name;
    bool optional;
};

// Walks the children once with a cursor that moves on only at a match. The result has one entry
// for each expected child, in the same order, with an empty element for a missing optional one, so
// callers can index it by position but must test optional entries. Given FIELDS, FIELDS where
// FIELDS and an optional PARAMS are expected, the first is taken, PARAMS is left empty and the
// second FIELDS is refused as a leftover.
std::vector<XmlElement> children(const XmlElement& parent, std::initializer_list<Child> expected) {
    std::vector<XmlElement> found;
    XmlElement c = parent.firstChild();
    for (const Child& want : expected) {
        if (c && sameText(c.name(), want.name)) {
            found.push_back(c);
            c = c.nextSibling();
        } else if (want.optional) {
            found.push_back({});
        } else {
            fail(QStringLiteral("%1 has no %2 element")
                     .arg(text(parent.name()), QString::fromLatin1(want.name)));
        }
    }
    if (c) {
        fail(QStringLiteral("%1 holds an unexpected %2 element")
                 .arg(text(parent.name()), text(c.name())));
    }
    return found;
}

int widthOf(const XmlAttribute& a, const QString& field, int min, int max) {
    int32_t n = 0;
    // A missing attribute fails here too, before its value is touched, so this is called only for
    // sizes the type requires or that are known to be present.
    if (!a || !parseInt32(a.value(), n) || n < min || n > max) {
        fail(QStringLiteral("field '%1' has %2 '%3'; %4 to %5 is expected")
                 .arg(field, a ? text(a.name()) : QStringLiteral("no size"),
                      a ? quoted(a.value()) : QString())
                 .arg(min)
                 .arg(max));
    }
    return n;
}

FieldDef parseField(const XmlElement& e) {
    if (e.hasChildren() || e.textSize() != 0) {
        fail(QStringLiteral("a FIELD holds content (nested datasets are not read)"));
    }
    // The order must match the structured binding below, which gives each slot of found its name.
    // These names are compared exactly, so "width" is an unknown attribute.
    static constexpr std::string_view kKnown[] = {"attrname", "fieldtype", "WIDTH",   "DECIMALS",
                                                  "SUBTYPE",  "required",  "readonly"};
    XmlAttribute found[std::size(kKnown)];
    for (uint32_t i = 0; i < e.attributeCount(); ++i) {
        const XmlAttribute a = e.attribute(i);
        size_t k = 0;
        while (k < std::size(kKnown) && a.name() != kKnown[k]) {
            ++k;
        }
        if (k == std::size(kKnown)) {
            fail(QStringLiteral("a FIELD has the unknown attribute %1").arg(text(a.name())));
        }
        // A filled slot means the name came before; without this test the later value would
        // silently win.
        if (found[k]) {
            fail(QStringLiteral("a FIELD has the attribute %1 twice").arg(text(a.name())));
        }
        found[k] = a;
    }
    const auto& [name, type, width, decimals, subtype, required, readonly] = found;
    if (!name || !isValidFieldName(name.value())) {
        fail(name ? QStringLiteral("the field name '%1' is not valid").arg(quoted(name.value()))
                  : QStringLiteral("a FIELD has no attrname"));
    }
    FieldDef def;
    def.name = text(name.value());
    // A missing fieldtype becomes an empty string, which matches no branch and ends in the unknown
    // type error. A missing SUBTYPE and an empty one are treated alike.
    const std::string_view t = type ? type.value() : std::string_view();
    const std::string_view sub = subtype ? subtype.value() : std::string_view();
    if (t == "i4" && (sub.empty() || sub == "Autoinc")) {
        def.type = sub.empty() ? FieldType::Integer : FieldType::AutoInc;
    } else if (t == "i8" && sub.empty()) {
        def.type = FieldType::LargeInt;
    } else if (t == "r8" && sub.empty()) {
        // This replaces def as a whole, so the name has to be passed in. The required and readonly
        // flags are set after the chain of branches for the same reason.
        def = FieldDef::floating(def.name);
    } else if (t == "fixed" && sub.empty()) {
        def.type = FieldType::Decimal;
        def.precision = widthOf(width, def.name, 1, FieldDef::kMaxDecimalPrecision);
        // The scale may not exceed the precision, so the precision has to be read first. Without
        // DECIMALS the scale is 0.
        def.scale = decimals ? widthOf(decimals, def.name, 0, def.precision) : 0;
    } else if ((t == "string" || t == "string.uni") && sub.empty()) {
        def.type = FieldType::Text;
        const int factor = t == "string" ? 1 : 2;
        // For string.uni the width counts bytes, two to a character, so both the limits and the
        // result are scaled: WIDTH="100" gives 50 characters, WIDTH="101" also gives 50, and
        // WIDTH="1" is refused because it would leave a size of 0.
        def.size = widthOf(width, def.name, factor, FieldDef::kMaxTextSize * factor) / factor;
    } else if (t == "bin.hex" && (sub.empty() || sub == "Binary" || sub == "Text")) {
        def.type = sub == "Text" ? FieldType::Memo : FieldType::Blob;
    } else if ((t == "SQLdateTime" || t == "dateTime" || t == "date") && sub.empty()) {
        def.type = FieldType::Timestamp;
    } else if (t == "boolean" && sub.empty()) {
        def.type = FieldType::Boolean;
    } else {
        fail(QStringLiteral("field '%1' has the unknown type '%2'%3")
                 .arg(def.name, quoted(t),
                      sub.empty() ? QString() : QStringLiteral(" SUBTYPE '%1'").arg(quoted(sub))));
    }
    def.required = required && isTrue(required.value(), QStringLiteral("required of ") + def.name);
    def.readOnly = readonly && isTrue(readonly.value(), QStringLiteral("readonly of ") + def.name);
    return def;
}

// One value into the record being built; false when the text is not of the field's type.
bool appendValue(const FieldDef& def, std::string_view value, RowBuilder& row) {
    // def is the record's field, not the packet's, so values are parsed straight into the declared
    // type, size and scale. On false the row may be left half built; the caller throws and does
    // not store it.
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc: {
        int32_t n;
        if (!parseInt32(value, n)) {
            return false;
        }
        row.appendScalar(n);
        return true;
    }
    case FieldType::LargeInt: {
        int64_t n;
        if (!parseInt64(value, n)) {
            return false;
        }
        row.appendScalar(n);
        return true;
    }
    case FieldType::Float: {
        double d;
        if (!parseDouble(value, d)) {
            return false;
        }
        row.appendScalar(d);
        return true;
    }
    case FieldType::Decimal: {
        int64_t n;
        // The result is the number scaled by ten to the power of def.scale: with precision 5 and
        // scale 2, "22.5" becomes 2250.
        if (!parseDecimal(value, def.precision, def.scale, n)) {
            return false;
        }
        row.appendScalar(n);
        return true;
    }
    case FieldType::Text:
        // The whole text is checked before it is cut, so bad bytes past the cut are refused as
        // well, and the cut works on valid UTF-8.
        if (!isValidUtf8(value)) {
            return false;
        }
        // Bytes are never fewer than characters: only a long text needs counting.
        row.append(value.size() <= size_t(def.size)
                       ? value
                       : value.substr(0, utf8PrefixLength(value, def.size)));
        return true;
    case FieldType::Memo:
    case FieldType::Blob: {
        // Decodes directly into the record, without a copy in between. Space is asked for by the
        // upper bound for this length of base64, and endValue then states the size actually
        // decoded, which may be smaller. A memo must also decode to valid UTF-8; a blob may hold
        // any bytes.
        char* out = row.beginValue(base64DecodedMax(value.size()));
        size_t size = 0;
        const bool ok = decodeBase64(value, out, size) &&
                        (def.type == FieldType::Blob || isValidUtf8(std::string_view(out, size)));
        row.endValue(size);
        return ok;
    }
    case FieldType::Timestamp: {
        int64_t msecs;
        if (!DataPacketXml::parseTimestamp(value, msecs)) {
            return false;
        }
        row.appendScalar(msecs);
        return true;
    }
    case FieldType::Boolean: {
        const QByteArray v = QByteArray(value.data(), qsizetype(value.size())).toUpper();
        if (v != "TRUE" && v != "FALSE") {
            return false;
        }
        // The cast keeps the value to a single byte, the width a boolean has in a record.
        row.appendScalar(char(v == "TRUE" ? 1 : 0));
        return true;
    }
    }
    return false;
}

// Turns ROW elements into records in two steps: collect files a row's attributes by packet field,
// then read appends them in record order. The two orders can differ, and the values of a record
// must be appended in its own field order. The buffers are reused from row to row. The values are
// views that are not copied here, so the XML document must outlive the reading, as must the
// binding, which is held by reference.
class RowReader {
public:
    RowReader(const std::vector<FieldDef>& packetFields, const PacketBinding& binding)
        : m_binding(binding), m_row(int(binding.fields().size())), m_values(packetFields.size()),
          m_seen(packetFields.size(), 0) {
        for (const FieldDef& f : packetFields) {
            m_names.push_back(f.name.toUtf8());
        }
    }

    RecordStore read(const XmlElement& rowData) {
        RecordStore store(int(m_binding.fields().size()));
        uint32_t number = 0;
        for (XmlElement e = rowData.firstChild(); e; e = e.nextSibling()) {
            // Rows count from 1, so the initial 0 in m_seen means that a field has not been set
            // yet.
            ++number;
            if (!sameText(e.name(), "ROW") || e.hasChildren() || e.textSize() != 0) {
                fail(QStringLiteral("row %1 is not an empty ROW element").arg(number));
            }
            collect(e, number);
            m_row.clear();
            const auto& fields = m_binding.fields();
            for (size_t i = 0; i < fields.size(); ++i) {
                const auto source = size_t(m_binding.source(int(i)));
                // A stamp from an earlier row means that this row lacks the attribute, which is a
                // NULL. If row 2 set a field and row 3 leaves it out, its stamp is still 2 while
                // number is 3, so the old view in m_values is not used. This spares clearing both
                // vectors for every row.
                if (m_seen[source] != number) {
                    m_row.appendNull();
                } else if (!appendValue(fields[i], m_values[source], m_row)) {
                    fail(QStringLiteral("row %1: '%2' is not a valid %3 value for field '%4'")
                             .arg(number)
                             .arg(quoted(m_values[source]), typeWord(fields[i].type),
                                  fields[i].name));
                }
            }
            store.add(m_row);
        }
        return store;
    }

private:
    // The attributes of a row by packet field; attributes mostly come in field order.
    void collect(const XmlElement& e, uint32_t number) {
        // The guess is the field after the last one matched, which makes a row in field order cost
        // one comparison per attribute. With fields A, B, C and a row holding A and C, the guess
        // after A is B; it fails, and the search from the start finds C.
        size_t guess = 0;
        const uint32_t count = e.attributeCount();
        for (uint32_t i = 0; i < count; ++i) {
            const XmlAttribute a = e.attribute(i);
            const std::string_view name = a.name();
            size_t field = guess;
            if (field >= m_names.size() || !sameText(name, view(m_names[field]))) {
                field = 0;
                while (field < m_names.size() && !sameText(name, view(m_names[field]))) {
                    ++field;
                }
                if (field == m_names.size()) {
                    fail(QStringLiteral("row %1 has the attribute %2, which is no field")
                             .arg(number)
                             .arg(quoted(name)));
                }
            }
            // The stamp already carries this row's number, so the same field was set earlier in
            // this row, perhaps by a name spelled differently.
            if (m_seen[field] == number) {
                fail(QStringLiteral("row %1 has field %2 twice").arg(number).arg(quoted(name)));
            }
            m_seen[field] = number;
            m_values[field] = a.value();
            guess = field + 1;
        }
    }

    static std::string_view view(const QByteArray& b) { return {b.constData(), size_t(b.size())}; }

    const PacketBinding& m_binding;
    RowBuilder m_row;
    // Held as UTF-8 so that attribute names are compared without converting them. This vector,
    // m_values and m_seen are indexed by packet field, while m_row follows the binding's fields.
    std::vector<QByteArray> m_names;
    std::vector<std::string_view> m_values;
    std::vector<uint32_t> m_seen; // the row number that last set each field
};

} // namespace

DataPacket DataPacketXml::read(const QByteArray& xml, const std::vector<FieldDef>* declared) {
    // Optional so that the document can be built inside the try block and still live until the end
    // of this function; the rows are read as views of its values.
    std::optional<soap::XmlDocument> doc;
    try {
        doc.emplace(xml);
    } catch (const ESOAPDomConvertError& e) {
        // The reader words its messages for SOAP; keep what it says about the bytes.
        const QString message = e.message();
        // Keeps what follows the marker, whose length is the 5 added to cut. If the marker is
        // absent, a document type declaration in the bytes is named as the cause, and otherwise
        // the whole message is passed on.
        const qsizetype cut = message.indexOf(QStringLiteral("XML: "));
        fail(QStringLiteral("not well-formed XML: ") +
             (cut >= 0                    ? message.mid(cut + 5)
              : xml.contains("<!DOCTYPE") ? QStringLiteral("a document type declaration")
                                          : message));
    }
    const XmlElement root = doc->root();
    if (!sameText(root.name(), "DATAPACKET")) {
        fail(QStringLiteral("the root element is %1, not DATAPACKET").arg(quoted(root.name())));
    }
    const XmlAttribute version = root.attribute("Version");
    // With Version known to be present, a count of 1 proves that there is no other attribute.
    if (!version || version.value() != "2.0" || root.attributeCount() != 1) {
        fail(QStringLiteral("DATAPACKET must have Version=\"2.0\" and no other attribute"));
    }
    const auto parts = children(root, {{"METADATA", false}, {"ROWDATA", false}});
    const auto meta = children(parts[0], {{"FIELDS", false}, {"PARAMS", true}});
    if (meta[1] && meta[1].hasChildren()) {
        fail(QStringLiteral("PARAMS holds elements"));
    }
    std::vector<FieldDef> packetFields;
    for (XmlElement f = meta[0].firstChild(); f; f = f.nextSibling()) {
        if (!sameText(f.name(), "FIELD")) {
            fail(QStringLiteral("FIELDS holds a %1 element").arg(quoted(f.name())));
        }
        // Tested before the next field is parsed, so an oversized list stops at the cap instead of
        // being read to its end and refused by PacketBinding.
        if (packetFields.size() == size_t(kMaxPacketFields)) {
            fail(QStringLiteral("more than %1 fields").arg(kMaxPacketFields));
        }
        packetFields.push_back(parseField(f));
    }
    if (packetFields.empty()) {
        fail(QStringLiteral("FIELDS declares no field"));
    }
    // Needs the complete field list, and also refuses names that occur twice. It stays a named
    // local because RowReader refers to it.
    const PacketBinding binding(packetFields, declared);
    DataPacket packet;
    packet.records = RowReader(packetFields, binding).read(parts[1]);
    packet.fields = binding.fields();
    return packet;
}

bool DataPacketXml::parseTimestamp(std::string_view t, int64_t& msecs) {
    // The length alone selects the form: 8 for a bare date, 17 with a time, 20 with milliseconds.
    // The fixed positions used below are in range because of this test.
    if (t.size() != 8 && t.size() != 17 && t.size() != 20) {
        return false;
    }
    // Takes exactly n digits, so signs and blanks are refused. At most four digits are read at a
    // time, which cannot overflow an int.
    const auto number = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') {
                return false;
            }
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    if (!number(0, 4, y) || !number(4, 2, mo) || !number(6, 2, d)) {
        return false;
    }
    // The size test guards the indexing after it. A bare date skips the rest and keeps the zeros
    // set above, which is midnight. An hour of 24 and a leap second of 60 are refused.
    if (t.size() > 8 && (t[8] != 'T' || t[11] != ':' || t[14] != ':' || !number(9, 2, h) ||
                         !number(12, 2, mi) || !number(15, 2, s) || h > 23 || mi > 59 || s > 59)) {
        return false;
    }
    if (t.size() == 20 && !number(17, 3, ms)) {
        return false;
    }
    const QDate date(y, mo, d);
    // The digits alone would let through dates such as "20240230"; QDate knows the length of each
    // month.
    if (y < 1 || !date.isValid()) {
        return false;
    }
    // Days are counted from 1970 and are negative before it, while the time of day is added
    // forwards. "19700102T00:00:01500" gives 86400000 + 1000 + 500 = 86401500, and
    // "19691231T23:59:59" gives -86400000 + 86399000 = -1000. msecs is written on success only.
    const int64_t days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    msecs = days * 86400000 + ((h * 60 + mi) * 60 + s) * int64_t(1000) + ms;
    return true;
}

} // namespace kv::dataset

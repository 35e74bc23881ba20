/*
 * Converts C++ values to and from the text and child elements of SOAP messages, with one Type
 * object per wire type. Values pass as void pointers, so a caller must hand over the address of
 * exactly the C++ type that the object was registered for. Reading has two paths that have to
 * agree: read works on parsed elements and throws on a bad value, readStream works on a
 * ValueStream and bails. Numbers, booleans and dates share one parser between both paths. Records
 * and arrays do not convert their children themselves but pass each one, with its type, to
 * writeValue or readValue.
 */
#include "SoapTypes.h"

#include "soap/XmlScan.h"

#include <array>
#include <charconv>
#include <cstring>

namespace kv::soap {

namespace {

// Cuts the value to 64 UTF-16 units so that a huge text does not fill the message. The arg call
// with three arguments fills all places in one pass, so a value that itself contains "%3" is shown
// unchanged.
[[noreturn]] void failValue(XmlElement element, std::string_view value, const char* what) {
    throw ESOAPDomConvertError(
        QStringLiteral("%1 holds \"%2\", which is not %3")
            .arg(Reader::where(element),
                 QString::fromUtf8(value.data(), qsizetype(value.size())).left(64),
                 QString::fromLatin1(what)));
}

// The element's text; an element where text belongs is refused.
[[noreturn, gnu::noinline]] void failNotSimple(XmlElement element) {
    throw ESOAPDomConvertError(QStringLiteral("%1 holds an element where a simple value belongs")
                                   .arg(Reader::where(element)));
}

// The scalar read methods take their text through here, so an element with children raises an
// error and its loose text is not mistaken for a value.
inline std::string_view textOf(XmlElement element) {
    if (element.hasChildren()) {
        failNotSimple(element);
    }
    return element.text();
}

// Pass ascii as true only when no byte has its top bit set: the UTF-8 bytes C3 A9 are one
// character, but the Latin-1 branch would make two of them. False is correct for any UTF-8 text.
QString widen(std::string_view text, bool ascii) {
    // Where UTF-8 and Latin-1 agree, Qt's widening of Latin-1 is quicker than the general
    // conversion.
    const qsizetype n = qsizetype(text.size());
    return ascii ? QString::fromLatin1(text.data(), n) : QString::fromUtf8(text.data(), n);
}

QString utf16(std::string_view text) {
    // Most fields of a large answer are empty, and most others short and ASCII.
    if (text.empty()) {
        return {};
    }
    const char* p = text.data();
    const size_t n = text.size();
    // Collects all bytes by OR, so that one test at the end tells whether any has its top bit set.
    // Of 11 bytes, the first loop takes 8 as one word and the second folds the other 3 into the
    // lowest byte, which the mask covers as well.
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // The text may start at any address, so the word is copied out; reading it through a cast
        // pointer would be undefined.
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i) {
        high |= static_cast<unsigned char>(p[i]);
    }
    return widen(text, (high & 0x8080808080808080ull) == 0);
}

// Returns a narrower view of the same bytes, valid only as long as they are. White space alone
// gives an empty view. The casts matter because isspace is undefined for negative values, which
// bytes from 0x80 up can be as plain char.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) {
        v.remove_prefix(1);
    }
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) {
        v.remove_suffix(1);
    }
    return v;
}

// The field element stands for in messages: its local name, with the array it is an item of
// ("aFile/item").
QString fieldName(OutElement element) {
    const auto local = [](OutElement n) {
        const std::string_view name = localName(n.name());
        return QString::fromUtf8(name.data(), qsizetype(name.size()));
    };
    QString name = local(element);
    // Climbs for as long as the name is "item", which alone would not tell the field: an item
    // within an item of aFile gives "aFile/item/item". An element without a parent ends the climb.
    for (OutElement n = element; localName(n.name()) == "item" && n.parent();) {
        n = n.parent();
        name.prepend(local(n) + u'/');
    }
    return name;
}

// Refuses text XML 1.0 cannot carry, not even as a character reference: control characters but
// tab and line ends, surrogates that are not half of a pair, U+FFFE and U+FFFF. Written anyway,
// a NUL would end the text, a surrogate would become "?", and the others would make a message
// its reader rejects. The value may be a password: the message names its field only.
void checkSendable(OutElement element, const QString& text) {
    const QChar* const chars = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        // Characters from U+0020 to U+D7FF pass on these two comparisons; the rest is sorted out
        // below.
        if (c >= 0x20 && c < 0xD800) {
            continue;
        }
        const char* what = nullptr;
        if (c < 0x20) {
            if (c == u'\t' || c == u'\n' || c == u'\r') {
                continue;
            }
            what = "a control character";
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && chars[i + 1].isLowSurrogate()) {
            // Skips the low half, which would count as a broken pair if the next round met it
            // alone. U+1F600, stored as D83D DE00, passes this way; a D83D at the end of the text
            // has no partner and is refused by the next branch.
            ++i;
            continue;
        } else if (QChar::isSurrogate(c)) {
            what = "half of a surrogate pair";
        } else if (c == 0xFFFE || c == 0xFFFF) {
            what = "a noncharacter";
        } else {
            // What is left, U+E000 to U+FFFD, is allowed.
            continue;
        }
        // The code is padded to four hex digits: an escape character, 0x1B, is reported as U+001B.
        throw ESOAPDomConvertError(
            QStringLiteral("The value of \"%1\" holds %2 (U+%3), which cannot be sent")
                .arg(fieldName(element), QString::fromLatin1(what),
                     QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper()));
    }
}

// Text keeps its white space, unlike numbers, booleans and dates, which are trimmed before
// parsing. Both ways of reading turn empty text into a null QString.
class StringType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "string"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        const QString& text = *static_cast<const QString*>(value);
        checkSendable(element, text);
        const QByteArray utf8 = text.toUtf8();
        element.setText(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        *static_cast<QString*>(value) = utf16(textOf(element));
    }
    void readStream(ValueStream& stream, void* value) const override {
        const std::string_view text = stream.text();
        QString& target = *static_cast<QString*>(value);
        if (text.empty()) {
            target = QString();
            return;
        }
        // This limit also bounds the memcpy into recent[0].bytes below. Longer text bypasses the
        // recent strings and is converted each time.
        if (text.size() > ValueStream::kRecentSize) {
            target = utf16(text);
            return;
        }
        // The digest serves twice: its hash picks the pair of slots, and its ascii flag spares
        // widen a second look at the bytes.
        const xmlscan::Digest digest = xmlscan::digest(text.data(), text.size());
        ValueStream::RecentString* recent = stream.recentStrings(digest.hash);
        // Different texts can share a hash, so size and bytes decide whether a slot really holds
        // this text.
        const auto same = [&](const ValueStream::RecentString& r) {
            return r.size == text.size() && sameBytes(r.bytes, text.data(), text.size());
        };
        // Two ways per hash, the last used first: texts of one column that come and go (order
        // numbers, quantities) are not pushed out by each one that comes once.
        if (!same(recent[0])) {
            if (same(recent[1])) {
                std::swap(recent[0], recent[1]);
            } else {
                // The move has to come before slot 0 is overwritten. With texts A, B, A, C of one
                // hash, B pushes A to slot 1, the second A swaps back to the front, and C then
                // pushes A to slot 1, so B is the one dropped.
                recent[1] = std::move(recent[0]);
                std::memcpy(recent[0].bytes, text.data(), text.size());
                recent[0].size = text.size();
                recent[0].value = widen(text, digest.ascii);
            }
        }
        target = QString(recent[0].value); // copied inline: a shared string is one increment
    }
};

class IntType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "int"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        // The longest int, -2147483648, takes 11 characters, so to_chars cannot run out of room.
        // It writes no terminating NUL, hence the length taken from the end pointer.
        std::array<char, 16> digits{};
        const auto end =
            std::to_chars(digits.begin(), digits.end(), *static_cast<const int*>(value)).ptr;
        element.setText(std::string_view(digits.data(), size_t(end - digits.data())));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        const std::string_view raw = textOf(element);
        if (!parse(raw, *static_cast<int*>(value))) {
            failValue(element, raw, "a 32-bit integer");
        }
    }
    void readStream(ValueStream& stream, void* value) const override {
        if (!parse(stream.text(), *static_cast<int*>(value))) {
            stream.bail();
        }
    }

private:
    // Sets value only on success. from_chars accepts neither white space nor a leading plus, so
    // both are removed first. It also stops quietly at the first character that is no digit, so
    // the end is compared: "12abc" is refused, and so is 2147483648, which is out of range.
    static bool parse(std::string_view raw, int& value) {
        std::string_view v = trimmed(raw);
        if (v.starts_with('+')) {
            v.remove_prefix(1);
        }
        int result = 0;
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), result);
        if (v.empty() || error != std::errc() || end != v.data() + v.size()) {
            return false;
        }
        value = result;
        return true;
    }
};

class BooleanType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "boolean"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        element.setText(*static_cast<const bool*>(value) ? "true" : "false");
    }
    void read(Reader&, XmlElement element, void* value) const override {
        const std::string_view raw = textOf(element);
        if (!parse(raw, *static_cast<bool*>(value))) {
            failValue(element, raw, "a boolean");
        }
    }
    void readStream(ValueStream& stream, void* value) const override {
        if (!parse(stream.text(), *static_cast<bool*>(value))) {
            stream.bail();
        }
    }

private:
    // Accepts the four spellings of xsd:boolean, with exact case: "True" is refused. On failure
    // value keeps what it held.
    static bool parse(std::string_view raw, bool& value) {
        const std::string_view v = trimmed(raw);
        if (v == "true" || v == "1") {
            value = true;
        } else if (v == "false" || v == "0") {
            value = false;
        } else {
            return false;
        }
        return true;
    }
};

class DoubleType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "double"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        // 17 significant digits are enough for any finite double to read back as the same value;
        // the price is that 0.1 is written as 0.10000000000000001.
        const QByteArray number = QByteArray::number(*static_cast<const double*>(value), 'g', 17);
        element.setText(std::string_view(number.constData(), size_t(number.size())));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        const std::string_view raw = textOf(element);
        if (!parse(raw, *static_cast<double*>(value))) {
            failValue(element, raw, "a number");
        }
    }
    void readStream(ValueStream& stream, void* value) const override {
        if (!parse(stream.text(), *static_cast<double*>(value))) {
            stream.bail();
        }
    }

private:
    static bool parse(std::string_view raw, double& value) {
        bool ok = false;
        const std::string_view v = trimmed(raw);
        const double d = QByteArray(v.data(), qsizetype(v.size())).toDouble(&ok);
        if (ok) {
            value = d;
        }
        return ok;
    }
};

// The date and time raw holds (invalid for none); false when it holds something else.
bool parseDateTime(std::string_view raw, QDateTime& value) {
    const std::string_view v = trimmed(raw);
    // Empty text and broken text both leave value invalid; only the returned flag tells them
    // apart, so callers have to test it.
    if (v.empty()) {
        value = QDateTime();
        return true;
    }
    value = QDateTime::fromString(utf16(v), Qt::ISODateWithMs);
    return value.isValid();
}

QDateTime readDateTime(XmlElement element) {
    const std::string_view raw = textOf(element);
    QDateTime t;
    if (!parseDateTime(raw, t)) {
        failValue(element, raw, "a date and time");
    }
    return t;
}

QDateTime readDateTime(ValueStream& stream) {
    QDateTime t;
    if (!parseDateTime(stream.text(), t)) {
        stream.bail();
    }
    return t;
}

void writeDateTime(OutElement element, const QDateTime& t) {
    // An invalid date has no text form, so it travels as nil and the element gets no text.
    if (!t.isValid()) {
        element.addAttribute("xsi:nil", "true");
        return;
    }
    const QByteArray text = t.toString(Qt::ISODateWithMs).toUtf8();
    element.setText(std::string_view(text.constData(), size_t(text.size())));
}

class DateTimeType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "dateTime"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        writeDateTime(element, *static_cast<const QDateTime*>(value));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        *static_cast<QDateTime*>(value) = readDateTime(element);
    }
    void readStream(ValueStream& stream, void* value) const override {
        *static_cast<QDateTime*>(value) = readDateTime(stream);
    }
};

// A date that may be absent: absent travels as nil.
class OptionalDateTimeType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "dateTime"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        const auto& t = *static_cast<const std::optional<QDateTime>*>(value);
        // No date and a date that is invalid are the same on the wire: both reach writeDateTime as
        // an invalid QDateTime and become nil.
        writeDateTime(element, t.value_or(QDateTime()));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        *static_cast<std::optional<QDateTime>*>(value) = readDateTime(element);
    }
    void readStream(ValueStream& stream, void* value) const override {
        *static_cast<std::optional<QDateTime>*>(value) = readDateTime(stream);
    }
};

// A value that carries the type of what it holds.
class VariantType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "anyType"}; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const QVariant& v = *static_cast<const QVariant*>(value);
        const Type* type = nullptr;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
            // An empty variant has no type to name, so a type already set on the element is taken
            // off before it is marked nil.
            element.removeAttribute("xsi:type");
            element.addAttribute("xsi:nil", "true");
            return;
        case QMetaType::Int: {
            const int i = v.toInt();
            typeOf<int>().write(writer, element, &i);
            type = &typeOf<int>();
            break;
        }
        case QMetaType::Bool: {
            const bool b = v.toBool();
            typeOf<bool>().write(writer, element, &b);
            type = &typeOf<bool>();
            break;
        }
        case QMetaType::Double: {
            const double d = v.toDouble();
            typeOf<double>().write(writer, element, &d);
            type = &typeOf<double>();
            break;
        }
        case QMetaType::QDateTime: {
            const QDateTime t = v.toDateTime();
            typeOf<QDateTime>().write(writer, element, &t);
            type = &typeOf<QDateTime>();
            break;
        }
        // Kinds without a case above, such as a 64-bit integer, travel as the text that toString
        // gives and are marked as strings. They therefore come back from read as a QString.
        default: {
            const QString s = v.toString();
            typeOf<QString>().write(writer, element, &s);
            type = &typeOf<QString>();
        }
        }
        // The declared anyType says nothing about the content, so the element is marked with the
        // type actually written. read chooses its branch by this mark.
        writer.setType(element, type->xmlType());
    }
    void read(Reader& reader, XmlElement element, void* value) const override {
        QVariant& v = *static_cast<QVariant*>(value);
        const XmlAttribute typeAttr = reader.xsiAttribute(element, "type");
        // Only the local name is compared, so the prefix a sender chose does not matter. A missing
        // type gives an empty name, which matches no branch and ends as a string.
        const std::string_view type = typeAttr ? localName(typeAttr.value()) : std::string_view();
        if (type == "int" || type == "short" || type == "byte") {
            int i = 0;
            typeOf<int>().read(reader, element, &i);
            v = i;
        } else if (type == "boolean") {
            bool b = false;
            typeOf<bool>().read(reader, element, &b);
            // long is read here because the int parser refuses what exceeds 32 bits: 3000000000
            // would fail there but fits a double exactly.
            v = b;
        } else if (type == "double" || type == "float" || type == "decimal" || type == "long") {
            double d = 0;
            typeOf<double>().read(reader, element, &d);
            v = d;
        } else if (type == "dateTime") {
            v = readDateTime(element);
        } else {
            v = utf16(textOf(element));
        }
    }
};

// Bytes as base64 text in groups of four characters, padded with "=" as xsd:base64Binary has
// it. Writers may break it into lines, so white space is allowed while reading; anything else
// is refused rather than decoded into other bytes.
class Base64BinaryType : public Type {
public:
    QualifiedName xmlType() const override { return {kXsdNs, "base64Binary"}; }
    void write(Writer&, OutElement element, const void* value) const override {
        const QByteArray text = static_cast<const QByteArray*>(value)->toBase64();
        element.setText(std::string_view(text.constData(), size_t(text.size())));
    }
    void read(Reader&, XmlElement element, void* value) const override {
        const std::string_view raw = textOf(element);
        // Text whose length is no multiple of four is turned away before decoding, so missing
        // padding is an error: "QQ==" decodes to one byte, "QQ=" is refused. Empty text passes and
        // gives empty bytes.
        const auto decode = [](const QByteArray& text) {
            if (text.size() % 4 != 0) {
                return QByteArray::FromBase64Result{
                    {}, QByteArray::Base64DecodingStatus::IllegalInputLength};
            }
            return QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        };
        // The first try works on the raw text without copying it, which is enough when it has no
        // line breaks. fromRawData only borrows the bytes, so they must outlive the call.
        auto decoded = decode(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())));
        if (!decoded) {
            // Only a failed first try pays for a copy without white space. "QUJD", a line feed and
            // "REVG" make 9 characters and fail the length test; compacted to 8 they decode to
            // "ABCDEF". If the copy fails too, the cause was not white space.
            QByteArray compact;
            compact.reserve(qsizetype(raw.size()));
            for (const char c : raw) {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                    compact.append(c);
                }
            }
            decoded = decode(compact);
            if (!decoded) {
                failValue(element, raw, "base64 text");
            }
        }
        *static_cast<QByteArray*>(value) = std::move(*decoded);
    }
};

// An array of strings, as the platform's TStringArray.
class StringListType : public Type {
public:
    QualifiedName xmlType() const override { return {kEncodingNs, "Array"}; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const auto& list = *static_cast<const QStringList*>(value);
        // ArrayType casts its pointer to a std::vector, so a QStringList must be copied into one;
        // passing the list's own address would misread its memory. Both read methods copy the
        // other way.
        const std::vector<QString> items(list.begin(), list.end());
        m_array.write(writer, element, &items);
    }
    void read(Reader& reader, XmlElement element, void* value) const override {
        std::vector<QString> items;
        m_array.read(reader, element, &items);
        *static_cast<QStringList*>(value) = QStringList(items.begin(), items.end());
    }
    void readStream(ValueStream& stream, void* value) const override {
        // Items here hold no references: those would point into this temporary.
        const size_t references = stream.references();
        std::vector<QString> items;
        m_array.readStream(stream, &items);
        if (stream.references() != references) {
            stream.bail();
        }
        *static_cast<QStringList*>(value) = QStringList(items.begin(), items.end());
    }

private:
    ArrayType<QString> m_array;
};

} // namespace

void RecordType::write(Writer& writer, OutElement element, const void* value) const {
    void* record = const_cast<void*>(value); // addresses only; nothing is changed
    // Children are written in the order of the table, which is therefore the wire order;
    // reordering the table changes the message.
    for (const Field& f : m_fields) {
        writer.writeValue(element, f.name, *f.type, f.address(record));
    }
}

// Fields without a matching element keep the value they had, so the record should hold its
// defaults before the call. An element that comes twice is read into the same field again.
void RecordType::read(Reader& reader, XmlElement element, void* value) const {
    // Fields mostly arrive in table order: look from the one after the last match.
    const size_t count = m_fields.size();
    size_t next = 0;
    for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
        const std::string_view name = n.localName();
        size_t i = next;
        for (size_t tried = 0; tried < count; ++tried, ++i) {
            // With fields A, B, C and elements arriving as B, C, A, the search finds B on its
            // second try and C on its first. next is then 3, which wraps to 0 here, so A is also
            // found on the first try. The try count ends the search after one full round.
            i = i == count ? 0 : i; // wraps without a division
            if (sameText(name, m_fields[i].key)) {
                reader.readValue(n, *m_fields[i].type, m_fields[i].address(value));
                next = i + 1;
                break;
            }
        }
        // Fields this declaration does not know belong to another declaration: skipped.
    }
}

// Matches names by the same rule as read, so both ways of reading fill the same fields. The stream
// moves only forward, so each child has to be consumed, by readValue or by skip, before the next
// one is asked for.
void RecordType::readStream(ValueStream& stream, void* value) const {
    const size_t count = m_fields.size();
    size_t next = 0;
    while (stream.nextChild()) {
        const std::string_view name = stream.childName();
        size_t i = next;
        size_t tried = 0;
        for (; tried < count; ++tried, ++i) {
            i = i == count ? 0 : i;
            if (sameText(name, m_fields[i].key)) {
                stream.readValue(*m_fields[i].type, m_fields[i].address(value));
                next = i + 1;
                break;
            }
        }
        // A match leaves the loop by break with tried below count, so equality means that no field
        // has this name. A record without fields gets here at once and skips every child.
        if (tried == count) {
            stream.skip();
        }
    }
}

// The static is built on first use, once even when threads race for it, and keeps its address for
// the rest of the program. Field tables and VariantType rely on that when they store pointers to
// types.
#define KV_SOAP_SCALAR(T, Impl)                                                                    \
    const Type& WireType<T>::get() {                                                               \
        static const Impl type;                                                                    \
        return type;                                                                               \
    }

// Each C++ type is bound to one wire type here. The header declares the same list, and a declared
// type without its line here would fail to link once used.
KV_SOAP_SCALAR(QString, StringType)
KV_SOAP_SCALAR(int, IntType)
KV_SOAP_SCALAR(bool, BooleanType)
KV_SOAP_SCALAR(double, DoubleType)
KV_SOAP_SCALAR(QDateTime, DateTimeType)
KV_SOAP_SCALAR(QVariant, VariantType)
KV_SOAP_SCALAR(QStringList, StringListType)
KV_SOAP_SCALAR(std::optional<QDateTime>, OptionalDateTimeType)
KV_SOAP_SCALAR(QByteArray, Base64BinaryType)

} // namespace kv::soap

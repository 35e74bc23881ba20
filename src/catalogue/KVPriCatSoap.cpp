/*
 * Carries the catalogue records to and from SOAP elements, with one constant Type object per C++
 * type, handed out by WireType<T>::get(). Writing descends from the catalogue to its headers and
 * articles, each level passing its parts to Writer::writeValue with the part's own Type, until
 * plain strings are reached. Reading follows the same path through Reader::readValue, filling
 * objects that already exist. Values travel as untyped pointers, so the Type and the object handed
 * over with it must belong together, or the static_casts reinterpret foreign memory.
 */
#include "catalogue/KVPriCatSoap.h"

#include "soap/KVSoapContract.h"
#include "soap/SoapTypes.h"

namespace kv::soap {

namespace {

// A record of fixed-width fields; fields are matched by name while reading, unknown ones
// skipped, and each value read is assigned as the record's own assignment pads it.
template <typename R> class PriCatRecordType : public Type {
public:
    // Only the pointer is kept, so the name must live as long as the type does; the macro below
    // passes a string literal.
    explicit PriCatRecordType(const char* name) : m_name(name) {}
    QualifiedName xmlType() const override { return {kRemotablesNs, m_name}; }
    bool isObject() const override { return true; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const auto& record = *static_cast<const R*>(value);
        for (int i = 0; i < record.fieldCount(); ++i) {
            // field() cuts to the width while storage does not, so an overlong value is shortened
            // here: in a field of width 6, "12345678" travels as "123456".
            const QString text = record.field(i);
            writer.writeValue(element, record.fieldSpec(i).name, typeOf<QString>(), &text);
        }
    }
    void read(Reader& reader, XmlElement element, void* value) const override {
        auto& record = *static_cast<R*>(value);
        // Elements may come in any order. A field without an element keeps what the record held
        // before, and of two elements with the same name the later one wins.
        for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
            const std::string_view name = n.localName();
            const int index =
                record.indexOf(QString::fromUtf8(name.data(), qsizetype(name.size())));
            if (index >= 0) {
                QString text;
                reader.readValue(n, typeOf<QString>(), &text);
                // Padding is applied to the text as received, so a peer may send "7" for a
                // zero-filled field of width 6 and "000007" is stored. A value that already fills
                // its width gains nothing, so repeated round trips do not lengthen it.
                record.setField(index, text);
            }
        }
    }

private:
    const char* m_name;
};

// The articles, one "item" each; empty slots are not written.
class ArticleArrayType : public Type {
public:
    QualifiedName xmlType() const override { return {kEncodingNs, "Array"}; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const auto& items = *static_cast<const TKVPriCatARTArray*>(value);
        // The announced count must equal the number of items written below, so both loops leave
        // out the same empty slots: three slots with one empty announce "[2]".
        size_t present = 0;
        for (const auto& item : items) {
            present += item ? 1 : 0;
        }
        element.addAttribute("SOAP-ENC:arrayType", writer.prefixFor(kRemotablesNs) +
                                                       ":TKVPriCatART[" + std::to_string(present) +
                                                       ']');
        for (const auto& item : items) {
            if (item) {
                writer.writeValue(element, "item", typeOf<TKVPriCatART>(), item.get());
            }
        }
    }
    // Each child element becomes an article, whatever its name, and the announced count is not
    // consulted. The result therefore has no empty slots, and articles that followed one when
    // written move up.
    void read(Reader& reader, XmlElement element, void* value) const override {
        auto& items = *static_cast<TKVPriCatARTArray*>(value);
        items.clear();
        for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
            auto article = std::make_unique<TKVPriCatART>();
            reader.readValue(n, typeOf<TKVPriCatART>(), article.get());
            items.push_back(std::move(article));
        }
    }
};

// The catalogue: its three headers, then its articles.
class InhouseFileType : public Type {
public:
    QualifiedName xmlType() const override { return {kRemotablesNs, "TKVPriCatInhouseFile"}; }
    bool isObject() const override { return true; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const auto& file = *static_cast<const TKVPriCatInhouseFile*>(value);
        writer.writeValue(element, "MSG", typeOf<TKVPriCatMSG>(), &file.MSG());
        writer.writeValue(element, "MDT", typeOf<TKVPriCatMDT>(), &file.MDT());
        writer.writeValue(element, "GRP", typeOf<TKVPriCatGRP>(), &file.GRP());
        writer.writeValue(element, "ARTArray", typeOf<TKVPriCatARTArray>(), &file.ARTArray());
    }
    // The headers are filled in place, in the objects the catalogue already owns. A part that is
    // absent stays as it was, while an ARTArray element replaces the articles, because its type
    // clears the vector first.
    void read(Reader& reader, XmlElement element, void* value) const override {
        auto& file = *static_cast<TKVPriCatInhouseFile*>(value);
        for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
            const std::string_view name = n.localName();
            if (name == "MSG") {
                reader.readValue(n, typeOf<TKVPriCatMSG>(), &file.MSG());
            } else if (name == "MDT") {
                reader.readValue(n, typeOf<TKVPriCatMDT>(), &file.MDT());
            } else if (name == "GRP") {
                reader.readValue(n, typeOf<TKVPriCatGRP>(), &file.GRP());
            } else if (name == "ARTArray") {
                reader.readValue(n, typeOf<TKVPriCatARTArray>(), &file.ARTArray());
            }
        }
    }
};

} // namespace

// The class name itself becomes the XML type name, so renaming a record class changes the wire
// format; ArticleArrayType spells TKVPriCatART out by hand and has to follow. The static is built
// on the first call, which C++ makes thread-safe, and the returned reference stays valid until the
// program ends.
#define KV_PRICAT_RECORD_TYPE(T)                                                                   \
    const Type& WireType<T>::get() {                                                               \
        static const PriCatRecordType<T> type(#T);                                                 \
        return type;                                                                               \
    }

KV_PRICAT_RECORD_TYPE(TKVPriCatMSG)
KV_PRICAT_RECORD_TYPE(TKVPriCatMDT)
KV_PRICAT_RECORD_TYPE(TKVPriCatGRP)
KV_PRICAT_RECORD_TYPE(TKVPriCatART)

const Type& WireType<TKVPriCatARTArray>::get() {
    static const ArticleArrayType type;
    return type;
}

const Type& WireType<TKVPriCatInhouseFile>::get() {
    static const InhouseFileType type;
    return type;
}

} // namespace kv::soap

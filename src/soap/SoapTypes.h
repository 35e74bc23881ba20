#pragma once

// The building blocks of wire types: scalars, arrays and records declared as tables of fields.
// A record is declared beside its contract and its table defined once, in wire order:
//
//   KV_SOAP_DECLARE_TYPE(TKVPriCatRequest);                       // KVSoapContract.h
//
//   const Type& WireType<TKVPriCatRequest>::get() {               // KVSoapContract.cpp
//       using R = TKVPriCatRequest;
//       static const RecordType type("TKVPriCatRequest", kRemotablesNs,
//                                    {field("UserName", &R::UserName),
//                                     field("DoVerify", &R::DoVerify)});
//       return type;
//   }
//
// std::vector<TKVPriCatRequest> then travels too, as an array.
#include "soap/SoapCodec.h"
#include "soap/ValueStream.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kv::soap {

KV_SOAP_DECLARE_TYPE(QString);
KV_SOAP_DECLARE_TYPE(int);
KV_SOAP_DECLARE_TYPE(bool);
KV_SOAP_DECLARE_TYPE(double);
KV_SOAP_DECLARE_TYPE(QDateTime);
KV_SOAP_DECLARE_TYPE(QVariant);
KV_SOAP_DECLARE_TYPE(QStringList);
KV_SOAP_DECLARE_TYPE(std::optional<QDateTime>);
// Bytes, as xsd:base64Binary: they arrive exactly as they were sent.
KV_SOAP_DECLARE_TYPE(QByteArray);

// A SOAP-encoded array of T, written inline with one "item" per element.
template <typename T> class ArrayType : public Type {
public:
    QualifiedName xmlType() const override { return {kEncodingNs, "Array"}; }
    void write(Writer& writer, OutElement element, const void* value) const override {
        const auto& items = *static_cast<const std::vector<T>*>(value);
        const QualifiedName itemType = typeOf<T>().xmlType();
        const std::string arrayType = writer.prefixFor(itemType.ns) + ':' +
                                      std::string(itemType.name) + '[' +
                                      std::to_string(items.size()) + ']';
        element.addAttribute("SOAP-ENC:arrayType", arrayType);
        for (const T& item : items) {
            writer.writeValue(element, "item", typeOf<T>(), &item);
        }
    }
    void read(Reader& reader, XmlElement element, void* value) const override {
        auto& items = *static_cast<std::vector<T>*>(value);
        items.clear();
        size_t count = 0;
        for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
            ++count;
        }
        items.reserve(count);
        for (XmlElement n = element.firstChild(); n; n = n.nextSibling()) {
            reader.readValue(n, typeOf<T>(), &items.emplace_back());
        }
    }
    void readStream(ValueStream& stream, void* value) const override {
        auto& items = *static_cast<std::vector<T>*>(value);
        items.clear();
        items.reserve(stream.declaredLength());
        const size_t references = stream.references();
        while (stream.nextChild()) {
            if (items.size() == items.capacity() && stream.references() != references) {
                stream.bail(); // growing would move items whose addresses references hold
            }
            stream.readValue(typeOf<T>(), &items.emplace_back());
        }
    }
};

// Every std::vector of a declared type is an array of it.
template <typename T> struct WireType<std::vector<T>> {
    static const Type& get() {
        static const ArrayType<T> type;
        return type;
    }
};

// One field of a record: its element name, wire type and where it lives in the record.
struct Field {
    const char* name;
    const Type* type;
    std::ptrdiff_t offset;       // of the member within the record
    std::string_view key = name; // the name with its length, for matching while reading

    void* address(void* record) const { return static_cast<char*>(record) + offset; }
};

// A field held in member of the record type T (by default the member's own class; give T for
// a record that inherits the member).
template <typename T = void, typename M, typename Base>
Field field(const char* name, M Base::*member, const Type& type = typeOf<M>()) {
    using Record = std::conditional_t<std::is_void_v<T>, Base, T>;
    // Where the member lives, measured once on a real record (which may inherit it).
    static const Record probe{};
    const auto* record = reinterpret_cast<const char*>(&probe);
    const auto* at = reinterpret_cast<const char*>(&(probe.*member));
    return {name, &type, at - record, name};
}

// A record type, declared once as a table of fields in wire order; written as a
// multi-reference element, read from one (or inline), fields matched by name, unknown fields
// skipped.
class RecordType : public Type {
public:
    RecordType(const char* name, const char* ns, std::vector<Field> fields)
        : m_name(name), m_ns(ns), m_fields(std::move(fields)) {}

    QualifiedName xmlType() const override { return {m_ns, m_name}; }
    bool isObject() const override { return true; }
    void write(Writer& writer, OutElement element, const void* value) const override;
    void read(Reader& reader, XmlElement element, void* value) const override;
    void readStream(ValueStream& stream, void* value) const override;
    const std::vector<Field>& fields() const { return m_fields; }

private:
    const char* m_name;
    const char* m_ns;
    std::vector<Field> m_fields;
};

} // namespace kv::soap

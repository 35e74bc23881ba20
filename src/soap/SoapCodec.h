#pragma once

#include "soap/SoapErrors.h"
#include "soap/XmlDocument.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pugi {
struct xml_node_struct; // the writer's document: only SoapWriter.cpp knows it
} // namespace pugi

namespace kv::soap {

// Namespaces of SOAP 1.1 and XML Schema.
extern const char* const kEnvelopeNs;
extern const char* const kEncodingNs;
extern const char* const kXsdNs;
extern const char* const kXsiNs;

// An XML qualified name: namespace URI and local name (views of static or parsed text).
struct QualifiedName {
    std::string_view ns;
    std::string_view name;
};

class Writer;
class Reader;
class ValueStream;

// An element of a message being written, or null: what a type fills in. The Writer owns it.
class OutElement {
public:
    OutElement() = default;
    explicit operator bool() const { return m_node != nullptr; }

    // The name as written ("item", "NS1:TKVPriCatRequest").
    std::string_view name() const;
    // The element this one stands in; null above the message's root.
    OutElement parent() const;
    // The character data (escaped where XML needs it).
    void setText(std::string_view text);
    // A new attribute name="value".
    void addAttribute(const char* name, std::string_view value);
    // Removes the attribute name, if there is one.
    void removeAttribute(const char* name);

private:
    friend class Writer;
    explicit OutElement(pugi::xml_node_struct* node) : m_node(node) {}

    pugi::xml_node_struct* m_node = nullptr;
};

// How one C++ type travels as a SOAP-encoded (section 5) value. Implementations are the
// scalar types, arrays and the contract's object tables; see typeOf<T>().
class Type {
public:
    virtual ~Type() = default;
    // The xsi:type of a value of this type.
    virtual QualifiedName xmlType() const = 0;
    // Objects travel as multi-reference elements referred to by href.
    virtual bool isObject() const { return false; }
    // Fills element (already named) with value.
    virtual void write(Writer& writer, OutElement element, const void* value) const = 0;
    // Reads element (references resolved) into value.
    virtual void read(Reader& reader, XmlElement element, void* value) const = 0;
    // Reads the value element open in stream into value, as read() would; a type that cannot
    // leaves the message to the document reader (the default).
    virtual void readStream(ValueStream& stream, void* value) const;
};

// The wire type of T: WireType<T>::get(). Declared for QString, int, bool, double, QDateTime,
// QVariant, QStringList, std::optional<QDateTime>, QByteArray (SoapTypes.h), std::vector<T> of
// any declared T, and every contract record (KVSoapContract.h, AppServerContract.h).
template <typename T> struct WireType;
template <typename T> const Type& typeOf() {
    return WireType<T>::get();
}

// Declares that T travels; its get() is defined with the type's table.
#define KV_SOAP_DECLARE_TYPE(...)                                                                  \
    template <> struct WireType<__VA_ARGS__> { static const Type& get(); }

// Builds one SOAP 1.1 RPC/encoded message: a call or a response, with optional headers, or a
// fault.
//
//   Writer w("urn:KVSoapServiceIntf-IKVSoapService", "Login");
//   w.param("aUserName", user);
//   w.param("aPassword", password);
//   QByteArray xml = w.toBytes();
class Writer {
public:
    // The message element operation in namespace ns (a call, or "<operation>Response").
    Writer(const char* ns, const QString& operation);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A header element name in namespace ns holding value.
    template <typename T> void header(const char* name, const char* ns, const T& value) {
        writeHeader(name, ns, typeOf<T>(), &value);
    }
    // A parameter (or "return", or an out parameter) named name.
    template <typename T> void param(const char* name, const T& value) {
        writeParam(name, typeOf<T>(), &value);
    }
    // The message, serialised straight into the buffer that is sent.
    QByteArray toBytes() const;

    // A whole fault message.
    static QByteArray fault(const QString& code, const QString& message);

    // For types: the element's xsi:type, a value element under parent, a reference to an
    // object element written as a multi-reference.
    void setType(OutElement element, const QualifiedName& type);
    void writeValue(OutElement parent, const char* name, const Type& type, const void* value);
    // The prefix bound to ns on the envelope (declared on first use).
    std::string prefixFor(std::string_view ns);

private:
    struct Document;

    void writeHeader(const char* name, const char* ns, const Type& type, const void* value);
    void writeParam(const char* name, const Type& type, const void* value);

    std::unique_ptr<Document> m_doc; // pugixml's tree, kept out of this header
    std::map<std::string, std::string, std::less<>> m_prefixes;
    int m_nextId = 1;
};

class Want;

// Reads one SOAP 1.1 RPC/encoded message. Throws ERemotableException for a fault and
// ESOAPDomConvertError for anything it cannot read.
//
//   Reader r(bytes);                       // parses, checks the envelope, rejects faults
//   bool ok = r.get<bool>("return");
//   auto session = r.header<TKVSessionInfo>("TKVSessionInfo");
//
// Values named before reading are decoded in one pass over the bytes, without a document:
//
//   TKVMAIOrderLineArray lines;
//   Reader r(bytes, {Want::paramOr("confDetails", lines)});
class Reader {
public:
    // Messages larger than this are refused before parsing.
    static constexpr qsizetype kMaxMessageSize = 256 * 1024 * 1024;
    // Values nested deeper than this are refused (messages built to expand).
    static constexpr int kMaxDepth = 64;
    // Shared references let one value be read many times, so a small message could decode
    // into a huge one. The text its values take, a shared value counted each time it is used,
    // may be this many times the message's size and kDecodedAllowance more, never more than
    // kMaxMessageSize: every value used once always fits, as decoding never lengthens text.
    static constexpr qsizetype kDecodedPerMessageByte = 4;
    static constexpr qsizetype kDecodedAllowance = 1024 * 1024;
    // The most text a message of size bytes may decode into.
    static qsizetype maxDecodedBytes(qsizetype size);

    explicit Reader(const QByteArray& xml);
    // Reads xml and hands over wants, in their order, as the calls they name would: what the
    // value stream cannot take in its one pass (and every error) goes to the document reader.
    Reader(const QByteArray& xml, std::initializer_list<Want> wants);
    Reader(const QByteArray& xml, std::span<const Want> wants);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The message element's local name and namespace: "Login", "LoginResponse", ...
    QString operation() const;
    QString operationNamespace() const;

    // Whether the message holds the parameter name.
    bool has(const char* name) const;
    // The parameter name; throws when it is missing.
    template <typename T> T get(const char* name) {
        open();
        T value{};
        readValue(requireParam(name), typeOf<T>(), &value);
        return value;
    }
    // The parameter name, or T's default when it is missing.
    template <typename T> T getOr(const char* name, T fallback) {
        open();
        const XmlElement node = findParam(name);
        if (!node) {
            return fallback;
        }
        T value{};
        readValue(node, typeOf<T>(), &value);
        return value;
    }
    // The header element name, or nothing when the message has none.
    template <typename T> std::optional<T> header(const char* name) {
        open();
        const XmlElement node = findHeader(name);
        if (!node) {
            return std::nullopt;
        }
        T value{};
        readValue(node, typeOf<T>(), &value);
        return value;
    }

    // For types: reads element (following an href) into value, checking its xsi:type.
    void readValue(XmlElement element, const Type& type, void* value) {
        // Most values carry one xsi:type and nothing else: no nil, no href to look for. Inline,
        // because a large answer holds a million of them.
        if (m_xsiTypeOnly && element.attributeCount() == 1) {
            const XmlAttribute only = element.attribute(0u);
            if (sameText(only.name(), m_xsiType) && ++m_values <= m_maxValues &&
                (m_decodedBytes += element.textSize()) <= m_maxDecodedBytes &&
                m_depth < kMaxDepth) {
                ++m_depth;
                if (!acceptedBefore(type, only.value())) {
                    checkType(element, type, only);
                }
                type.read(*this, element, value);
                --m_depth;
                return;
            }
        }
        readValueChecked(element, type, value);
    }
    // The namespace URI bound to prefix where element stands.
    std::string_view namespaceOf(XmlElement element, std::string_view prefix) const;
    // Whether an element of xsi:type found may hold a value of type.
    static bool accepts(const Type& type, const QualifiedName& found);
    // The xsi attribute local ("type" or "nil") of element.
    XmlAttribute xsiAttribute(XmlElement element, std::string_view local) const;
    // A readable path of element for error messages: "Body/LoginResponse/return".
    static QString where(XmlElement element);

private:
    // Parses the message into a document and checks its envelope, once: late after a decode in
    // one pass, which needs no document, so that a later call still finds one.
    void open() const;
    void openDocument();
    XmlElement findParam(const char* name) const;
    XmlElement requireParam(const char* name) const;
    XmlElement findHeader(const char* name) const;
    XmlElement resolve(XmlElement element) const;
    // Whether typeText was already accepted for type (where prefixes mean the same everywhere,
    // a type text accepted once is accepted again).
    bool acceptedBefore(const Type& type, std::string_view typeText) const {
        if (m_doc->hasNestedDeclarations()) {
            return false;
        }
        for (const auto& [accepted, acceptedFor] : m_acceptedTypes) {
            if (acceptedFor == &type && sameText(accepted, typeText)) {
                return true;
            }
        }
        return false;
    }
    // Checks element's xsi:type attribute typeAttr (if any) against type.
    void checkType(XmlElement element, const Type& type, XmlAttribute typeAttr) const;
    // readValue with every check: nil, references, cycles, expansion and depth. A value the
    // shortcut counted and then gave up on is counted again, and fails here all the same.
    void readValueChecked(XmlElement element, const Type& type, void* value);
    // Indexes a multi-reference value (a child of the Body or the Header) by its id; false
    // when the id is taken.
    bool addId(std::string_view id, XmlElement element);
    [[noreturn]] static void failDuplicate(std::string_view id);
    // The element with id, or a null element.
    XmlElement findId(std::string_view id) const;

    QByteArray m_xml;
    std::optional<XmlDocument> m_doc; // made by open()
    XmlElement m_envelope;            // set once the envelope is known
    XmlElement m_header;
    XmlElement m_body;
    XmlElement m_message;
    std::unordered_map<std::string_view, std::string_view> m_envelopeNamespaces;
    std::string m_xsiType; // "xsi:type" under the envelope's prefix
    std::string m_xsiNil;
    bool m_xsiTypeOnly = false; // readValue's shortcut applies
    mutable std::vector<std::pair<std::string_view, const Type*>> m_acceptedTypes;
    // Multi-reference elements by id: small numbers (what SOAP stacks write) by index, others
    // by name.
    std::vector<XmlElement> m_numberedIds;
    std::unordered_map<std::string_view, XmlElement> m_ids;
    // Multi-reference elements being read, innermost last: the cycle guard. Never deeper than
    // the nesting limit, so a scan is cheaper than a set.
    std::vector<uint32_t> m_resolving;
    int m_depth = 0;
    qsizetype m_values = 0;
    qsizetype m_maxValues = 0;
    qsizetype m_decodedBytes = 0; // the text of the values read so far
    qsizetype m_maxDecodedBytes = 0;
};

// A value asked of a message before it is read, so that the reader can decode it in its one pass
// over the bytes. Each is handed over as the call it names would hand it over.
class Want {
public:
    // into = get<T>(name).
    template <typename T> static Want param(const char* name, T& into) {
        return {Kind::Param,
                name,
                typeOf<T>(),
                &into,
                &makeValue<T>,
                [](Reader& r, const Want& w) { *static_cast<T*>(w.m_into) = r.get<T>(w.m_name); },
                [](void* value, void* target, bool) {
                    handOver<T>(value, static_cast<T*>(target));
                }};
    }
    // into = getOr(name, T()).
    template <typename T> static Want paramOr(const char* name, T& into) {
        return {
            Kind::ParamOr,
            name,
            typeOf<T>(),
            &into,
            &makeValue<T>,
            [](Reader& r, const Want& w) { *static_cast<T*>(w.m_into) = r.getOr(w.m_name, T()); },
            [](void* value, void* target, bool) {
                handOver<T>(value, static_cast<T*>(target));
            }};
    }
    // into = header<T>(name).
    template <typename T> static Want header(const char* name, std::optional<T>& into) {
        return {Kind::Header,
                name,
                typeOf<T>(),
                &into,
                &makeValue<T>,
                [](Reader& r, const Want& w) {
                    *static_cast<std::optional<T>*>(w.m_into) = r.header<T>(w.m_name);
                },
                [](void* value, void* target, bool found) {
                    auto* optional = static_cast<std::optional<T>*>(target);
                    if (optional && !found) {
                        optional->reset();
                    }
                    handOver<T>(value, optional && found ? &optional->emplace() : nullptr);
                }};
    }

private:
    friend class Reader;
    friend class ValueStream;
    enum class Kind { Param, ParamOr, Header };
    using Create = void* (*)();
    using Classic = void (*)(Reader&, const Want&);
    // Moves a value the stream filled into into (when not null, as the call would have with
    // found) and frees it.
    using Finish = void (*)(void* fresh, void* into, bool found);

    Want(Kind kind, const char* name, const Type& type, void* into, Create create, Classic classic,
         Finish finish)
        : m_kind(kind), m_name(name), m_type(&type), m_into(into), m_create(create),
          m_classic(classic), m_finish(finish) {}
    template <typename T> static void* makeValue() { return new T(); }
    template <typename T> static void handOver(void* value, T* target) {
        std::unique_ptr<T> owned(static_cast<T*>(value));
        if (target) {
            *target = std::move(*owned);
        }
    }

    Kind m_kind;
    const char* m_name;
    const Type* m_type;
    void* m_into;
    Create m_create;
    Classic m_classic;
    Finish m_finish;
};

// The local part of an element or attribute name ("NS1:Login" -> "Login").
std::string_view localName(std::string_view qualified);

} // namespace kv::soap

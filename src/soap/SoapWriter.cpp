// The writing half of the codec: messages are built as a pugixml tree, which nothing outside
// this file sees, and serialised straight into the bytes that are sent.
#include "SoapCodec.h"

#include <cstring>
#include <pugixml.hpp>

namespace kv::soap {

namespace {

// Rewraps the raw pointer an OutElement carries. The handle owns nothing, so changes made through
// it land in the document's own tree, and the element is usable only while that document lives.
pugi::xml_node node(pugi::xml_node_struct* n) {
    return pugi::xml_node(n);
}

// Shared by the Writer constructor and fault(), so both kinds of message start alike. The returned
// envelope already declares SOAP-ENV, which the literal "SOAP-ENV:" names used later depend on.
pugi::xml_node declareDocument(pugi::xml_document& doc) {
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node envelope = doc.append_child("SOAP-ENV:Envelope");
    envelope.append_attribute("xmlns:SOAP-ENV") = kEnvelopeNs;
    return envelope;
}

// Appends what pugixml writes to a byte array, in the pieces it writes. A carriage return
// written as is would reach the reader as a line feed (XML normalises line ends), so it travels
// as a character reference; the raw format adds no line ends of its own, so every one is text.
class ByteArrayOutput : public pugi::xml_writer {
public:
    explicit ByteArrayOutput(QByteArray& out) : m_out(out) {}

    // Copies each run up to a carriage return, then the reference in its place: "a\rb" goes out as
    // "a", "&#13;", "b". A piece that ends in a carriage return takes one more round, which
    // appends nothing and returns.
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        const char* const end = p + size;
        for (;;) {
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
            m_out.append(p, qsizetype((cr ? cr : end) - p));
            if (!cr) {
                return;
            }
            m_out.append("&#13;");
            p = cr + 1;
        }
    }

private:
    QByteArray& m_out;
};

QByteArray serialise(const pugi::xml_document& doc) {
    QByteArray bytes;
    ByteArrayOutput out(bytes);
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return bytes;
}

} // namespace

// ---- OutElement ---------------------------------------------------------------------------

std::string_view OutElement::name() const {
    return node(m_node).name();
}

OutElement OutElement::parent() const {
    return OutElement(node(m_node).parent().internal_object());
}

void OutElement::setText(std::string_view text) {
    node(m_node).text().set(text.data(), text.size());
}

// Appends without looking for an attribute of that name, so a caller must not add the same one
// twice: an element with a repeated attribute is not well-formed XML.
void OutElement::addAttribute(const char* name, std::string_view value) {
    node(m_node).append_attribute(name).set_value(value.data(), value.size());
}

void OutElement::removeAttribute(const char* name) {
    node(m_node).remove_attribute(name);
}

// ---- Writer -------------------------------------------------------------------------------

struct Writer::Document {
    pugi::xml_document doc;
    pugi::xml_node envelope;
    // Null until writeHeader() is first called, so a message without headers has no Header
    // element.
    pugi::xml_node header;
    pugi::xml_node body;
    pugi::xml_node message;
};

Writer::Writer(const char* ns, const QString& operation) : m_doc(std::make_unique<Document>()) {
    // These four must be present before the first prefixFor() call, which numbers new prefixes
    // from the size of the map. Each one is also declared on the envelope, SOAP-ENV by
    // declareDocument() and the others below.
    m_prefixes = {
        {kEnvelopeNs, "SOAP-ENV"}, {kEncodingNs, "SOAP-ENC"}, {kXsdNs, "xsd"}, {kXsiNs, "xsi"}};
    m_doc->envelope = declareDocument(m_doc->doc);
    m_doc->envelope.append_attribute("xmlns:xsd") = kXsdNs;
    m_doc->envelope.append_attribute("xmlns:xsi") = kXsiNs;
    m_doc->envelope.append_attribute("xmlns:SOAP-ENC") = kEncodingNs;
    m_doc->body = m_doc->envelope.append_child("SOAP-ENV:Body");
    m_doc->body.append_attribute("SOAP-ENV:encodingStyle") = kEncodingNs;
    const std::string name = prefixFor(ns) + ':' + operation.toStdString();
    m_doc->message = m_doc->body.append_child(name.c_str());
}

Writer::~Writer() = default;

// Returns the prefix of a namespace, declaring it on the envelope at first use so that it holds
// for elements anywhere in the message. With the four fixed entries in the map the first new one
// is 4 - 3, "NS1", and the next "NS2".
std::string Writer::prefixFor(std::string_view ns) {
    auto it = m_prefixes.find(ns);
    if (it != m_prefixes.end()) {
        return it->second;
    }
    std::string prefix = "NS" + std::to_string(m_prefixes.size() - 3);
    m_doc->envelope.append_attribute(("xmlns:" + prefix).c_str()) = std::string(ns).c_str();
    m_prefixes.emplace(ns, prefix);
    return prefix;
}

void Writer::setType(OutElement element, const QualifiedName& type) {
    const std::string value = prefixFor(type.ns) + ':' + std::string(type.name);
    pugi::xml_node n = node(element.m_node);
    // An existing xsi:type is overwritten, not repeated, so setType() may be called again for an
    // element that already has one.
    pugi::xml_attribute attr = n.attribute("xsi:type");
    if (!attr) {
        attr = n.append_attribute("xsi:type");
    }
    attr = value.c_str();
}

// A simple value is written in place. An object becomes an element of its own at the end of the
// body, and the place it belongs to keeps only an href to its id.
void Writer::writeValue(OutElement parent, const char* name, const Type& type, const void* value) {
    pugi::xml_node element = node(parent.m_node).append_child(name);
    if (!type.isObject()) {
        const OutElement out(element.internal_object());
        setType(out, type.xmlType());
        type.write(*this, out, value);
        return;
    }
    const QualifiedName xmlType = type.xmlType();
    const std::string id = std::to_string(m_nextId++);
    // Appended before type.write() runs, so an object nested through writeValue() lands behind
    // this one. References therefore point forwards, which is the order ValueStream can decode.
    pugi::xml_node object =
        m_doc->body.append_child((prefixFor(xmlType.ns) + ':' + std::string(xmlType.name)).c_str());
    object.append_attribute("id") = id.c_str();
    const OutElement out(object.internal_object());
    setType(out, xmlType);
    element.append_attribute("href") = ('#' + id).c_str();
    type.write(*this, out, value);
}

void Writer::writeHeader(const char* name, const char* ns, const Type& type, const void* value) {
    if (!m_doc->header) {
        // SOAP wants the Header ahead of the Body, which the constructor has already created, so
        // it is inserted and not appended.
        m_doc->header = m_doc->envelope.insert_child_before("SOAP-ENV:Header", m_doc->body);
    }
    const OutElement element(
        m_doc->header.append_child((prefixFor(ns) + ':' + name).c_str()).internal_object());
    setType(element, type.xmlType());
    type.write(*this, element, value);
}

void Writer::writeParam(const char* name, const Type& type, const void* value) {
    writeValue(OutElement(m_doc->message.internal_object()), name, type, value);
}

QByteArray Writer::toBytes() const {
    return serialise(m_doc->doc);
}

// Builds a document of its own and touches no Writer's tree. The code is written as given, so a
// prefix in it has to be one this envelope declares.
QByteArray Writer::fault(const QString& code, const QString& message) {
    pugi::xml_document doc;
    pugi::xml_node fault =
        declareDocument(doc).append_child("SOAP-ENV:Body").append_child("SOAP-ENV:Fault");
    fault.append_child("faultcode").text() = code.toStdString().c_str();
    fault.append_child("faultstring").text() = message.toStdString().c_str();
    return serialise(doc);
}

} // namespace kv::soap

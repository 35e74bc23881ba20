/*
 * Decodes one SOAP 1.1 message into C++ values, by way of a parsed document whenever the one-pass
 * value stream is not used or gives up. Opening the document checks the envelope, turns a fault
 * into an exception, and indexes the ids and namespace prefixes that later lookups rely on, so
 * lookups call open() first. A value then passes through reference resolving, the expansion and
 * depth limits and the type check before its Type fills it in. The value and text totals run
 * across the whole message, not per call.
 */
#include "SoapCodec.h"

#include "soap/ValueStream.h"
#include "soap/XmlScan.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace kv::soap {

const char* const kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
const char* const kXsdNs = "http://www.w3.org/2001/XMLSchema";
const char* const kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

namespace {

[[noreturn]] void fail(const QString& message) {
    throw ESOAPDomConvertError(message);
}

// Takes the length from the view, which need not end in a null character.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// The result is a view into the argument and lives no longer than that text; a name without a
// colon comes back whole.
std::string_view localName(std::string_view qualified) {
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

namespace {

// The prefix an xmlns attribute binds ("" for the default namespace), or nothing when name is
// not a namespace declaration.
std::optional<std::string_view> declaredPrefix(std::string_view name) {
    if (name == "xmlns") {
        return std::string_view();
    }
    if (name.starts_with("xmlns:")) {
        // Drops the six characters of "xmlns:", so "xmlns:NS1" yields "NS1".
        return name.substr(6);
    }
    return std::nullopt;
}

// xml, refused before parsing when it is too large.
const QByteArray& checkedSize(const QByteArray& xml) {
    // A message of exactly kMaxMessageSize still passes.
    if (xml.size() > Reader::kMaxMessageSize) {
        fail(QStringLiteral("The SOAP message is too large (%1 bytes; at most %2)")
                 .arg(xml.size())
                 .arg(Reader::kMaxMessageSize));
    }
    return xml;
}

} // namespace

std::string_view Reader::namespaceOf(XmlElement element, std::string_view prefix) const {
    // Most messages declare every namespace on the envelope: one table answers for all.
    if (!m_doc->hasNestedDeclarations() && m_envelope) {
        // m_envelope is set only late in openDocument(), together with this table. Until then the
        // checks for Envelope, Header, Body and Fault take the walk below, which needs no table.
        const auto it = m_envelopeNamespaces.find(prefix);
        return it == m_envelopeNamespaces.end() ? std::string_view() : it->second;
    }
    // Walks from the element outwards, so the nearest declaration of a prefix wins. An unbound
    // prefix gives an empty view, not an error.
    for (XmlElement n = element; n; n = n.parent()) {
        for (uint32_t i = 0; i < n.attributeCount(); ++i) {
            const XmlAttribute a = n.attribute(i);
            const std::optional<std::string_view> declared = declaredPrefix(a.name());
            if (declared && *declared == prefix) {
                return a.value();
            }
        }
    }
    return {};
}

qsizetype Reader::maxDecodedBytes(qsizetype size) {
    // A message of 1,000 bytes may decode into 4,000 + 1,048,576 = 1,052,576 bytes. From 63.75 MiB
    // upwards the cap of 256 MiB takes over.
    return std::min(size * kDecodedPerMessageByte + kDecodedAllowance, kMaxMessageSize);
}

// Stops at Body or Header, so the envelope is left out of the path. For a shared value the path
// leads to where it stands in the message, not to the element that refers to it.
QString Reader::where(XmlElement element) {
    QStringList path;
    for (XmlElement n = element; n; n = n.parent()) {
        const std::string_view name = n.localName();
        path.prepend(text(name));
        if (name == "Body" || name == "Header") {
            break;
        }
    }
    return path.join(u'/');
}

void Type::readStream(ValueStream& stream, void*) const {
    stream.bail();
}

Reader::Reader(const QByteArray& xml) : m_xml(xml) {
    openDocument();
}

// The span points into the caller's temporary list, which lasts long enough because the wants are
// used only during construction.
Reader::Reader(const QByteArray& xml, std::initializer_list<Want> wants)
    : Reader(xml, std::span<const Want>(wants.begin(), wants.size())) {}

Reader::Reader(const QByteArray& xml, std::span<const Want> wants) : m_xml(xml) {
    // An oversized message skips the stream and goes to openDocument(), which refuses it with the
    // proper error. After a successful decode m_doc stays empty until a later call needs it.
    if (xml.size() <= kMaxMessageSize &&
        ValueStream::decode(xml, wants, m_values, m_decodedBytes)) {
        return;
    }
    // A decode that gave up may have counted some values already. Without this reset the second
    // reading would be charged for them too and could hit the limits early.
    m_values = 0;
    m_decodedBytes = 0;
    openDocument();
    // Each want is replayed as its ordinary call, in order. If one throws, those before it have
    // already been assigned.
    for (const Want& want : wants) {
        want.m_classic(*this, want);
    }
}

void Reader::open() const {
    if (!m_doc) {
        // The message was read in one pass and checked then: this parse cannot fail.
        const_cast<Reader*>(this)->openDocument();
    }
}

void Reader::openDocument() {
    const QByteArray& xml = m_xml;
    m_doc.emplace(checkedSize(xml));
    const XmlElement envelope = m_doc->root();
    const auto inEnvelopeNs = [&](XmlElement n, std::string_view local) {
        return n.localName() == local && namespaceOf(n, n.prefix()) == kEnvelopeNs;
    };
    if (!inEnvelopeNs(envelope, "Envelope")) {
        fail(QStringLiteral("The answer is not a SOAP 1.1 envelope (its root element is \"%1\")")
                 .arg(text(envelope.name())));
    }
    // The search ends at the first Body, so a Header is noticed only when it stands before it.
    for (XmlElement n = envelope.firstChild(); n; n = n.nextSibling()) {
        if (inEnvelopeNs(n, "Header")) {
            m_header = n;
        } else if (inEnvelopeNs(n, "Body")) {
            m_body = n;
            break;
        }
    }
    if (!m_body) {
        fail(QStringLiteral("The SOAP envelope has no Body"));
    }
    // Shared references may be read more than once, but never so often that a small message
    // expands into a huge one: a value takes a few bytes of the message.
    m_maxValues = xml.size() / 2 + 1024;
    m_maxDecodedBytes = maxDecodedBytes(xml.size());
    // One pass over the Body: a fault, the message, and the multi-reference values by id. A
    // fault wins over any other error.
    std::optional<std::string_view> duplicateId;
    for (XmlElement n = m_body.firstChild(); n; n = n.nextSibling()) {
        const XmlAttribute id = n.attribute("id");
        // An element with an id counts as a shared value, never as the message or a fault,
        // wherever it stands in the Body.
        if (id) {
            // The duplicate is only remembered here: throwing now would hide a fault further on in
            // the Body.
            if (!addId(id.value(), n) && !duplicateId) {
                duplicateId = id.value();
            }
        } else if (inEnvelopeNs(n, "Fault")) {
            const auto childText = [&](std::string_view name) {
                const XmlElement child = n.child(name);
                return child ? text(child.text()) : QString();
            };
            // A faultstring of nothing but white space counts as missing, and the fault code is
            // reported instead.
            const QString message = childText("faultstring").trimmed();
            if (message.isEmpty()) {
                throw ERemotableException(
                    QStringLiteral("The platform reported a SOAP fault without a message "
                                   "(fault code \"%1\")")
                        .arg(childText("faultcode")));
            }
            throw ERemotableException(message);
        } else if (!m_message) {
            // The first child without an id is the message. Later ones are passed over, but the
            // loop goes on to collect ids and look for a fault.
            m_message = n;
        }
    }
    if (duplicateId) {
        failDuplicate(*duplicateId);
    }
    if (!m_message) {
        fail(QStringLiteral("The SOAP body holds no message element"));
    }
    // From here on namespaceOf() may answer from the table, so the table has to be filled before
    // the next namespace lookup.
    m_envelope = envelope;
    for (uint32_t i = 0; i < envelope.attributeCount(); ++i) {
        const XmlAttribute a = envelope.attribute(i);
        if (const std::optional<std::string_view> prefix = declaredPrefix(a.name())) {
            m_envelopeNamespaces.emplace(*prefix, a.value());
        }
    }
    // Header ids share the index with the Body's, so an id used once in each is a duplicate as
    // well. This runs after the Body so that a fault is reported first.
    for (XmlElement n = m_header ? m_header.firstChild() : XmlElement(); n; n = n.nextSibling()) {
        if (const XmlAttribute id = n.attribute("id"); id && !addId(id.value(), n)) {
            failDuplicate(id.value());
        }
    }
    for (const auto& [prefix, ns] : m_envelopeNamespaces) {
        // An attribute without a prefix has no namespace, so a default namespace bound to this URI
        // cannot name xsi:type or xsi:nil.
        if (ns == kXsiNs && !prefix.empty()) {
            m_xsiType = std::string(prefix) + ":type";
            m_xsiNil = std::string(prefix) + ":nil";
        }
    }
    // The shortcut compares attribute names as plain text, which holds only while no inner element
    // can rebind a prefix.
    m_xsiTypeOnly = !m_doc->hasNestedDeclarations() && !m_xsiType.empty();
}

bool Reader::addId(std::string_view id, XmlElement element) {
    // Numbers are bounded by the count of elements, so the index stays small.
    const qsizetype number = xmlscan::smallNumber(id, m_maxValues);
    if (number < 0) {
        return m_ids.emplace(id, element).second;
    }
    if (qsizetype(m_numberedIds.size()) <= number) {
        m_numberedIds.resize(size_t(number) + 1);
    }
    XmlElement& slot = m_numberedIds[size_t(number)];
    if (slot) {
        return false;
    }
    slot = element;
    return true;
}

void Reader::failDuplicate(std::string_view id) {
    fail(QStringLiteral("The SOAP message holds the id \"%1\" twice").arg(text(id)));
}

XmlElement Reader::findId(std::string_view id) const {
    // A number past the end of the index falls through to the map, where large numbers were
    // stored. An id nobody declared ends as a null element either way, from an unfilled slot or a
    // failed lookup.
    const qsizetype number = xmlscan::smallNumber(id, qsizetype(m_numberedIds.size()));
    if (number >= 0) {
        return m_numberedIds[size_t(number)];
    }
    const auto it = m_ids.find(id);
    return it == m_ids.end() ? XmlElement() : it->second;
}

QString Reader::operation() const {
    open();
    return text(m_message.localName());
}

QString Reader::operationNamespace() const {
    open();
    return text(namespaceOf(m_message, m_message.prefix()));
}

// Looks only at the message's direct children and ignores their prefix; the first match wins. The
// document must already be open.
XmlElement Reader::findParam(const char* name) const {
    for (XmlElement n = m_message.firstChild(); n; n = n.nextSibling()) {
        if (n.localName() == name) {
            return n;
        }
    }
    return {};
}

bool Reader::has(const char* name) const {
    open();
    return static_cast<bool>(findParam(name));
}

XmlElement Reader::requireParam(const char* name) const {
    const XmlElement node = findParam(name);
    if (!node) {
        fail(QStringLiteral("The SOAP message %1 lacks \"%2\"")
                 .arg(operation(), QString::fromUtf8(name)));
    }
    return node;
}

XmlElement Reader::findHeader(const char* name) const {
    if (!m_header) {
        return {};
    }
    for (XmlElement n = m_header.firstChild(); n; n = n.nextSibling()) {
        if (n.localName() == name) {
            return n;
        }
    }
    return {};
}

// An element without href comes back as it is, and readValueChecked() compares the result with its
// input to tell whether a reference was followed.
XmlElement Reader::resolve(XmlElement element) const {
    const XmlAttribute href = element.attribute("href");
    if (!href) {
        return element;
    }
    const std::string_view ref = href.value();
    if (!ref.starts_with('#')) {
        fail(QStringLiteral("%1 refers to \"%2\", which is not a reference inside the message")
                 .arg(where(element), text(ref)));
    }
    // For href="#1" the id looked up is "1".
    const XmlElement target = findId(ref.substr(1));
    if (!target) {
        fail(QStringLiteral("%1 refers to \"%2\", which the message does not hold")
                 .arg(where(element), text(ref)));
    }
    // Only one step is followed, so a chain of references cannot loop in here. Cycles through
    // nested values are caught in readValueChecked().
    if (target.attribute("href")) {
        fail(QStringLiteral("%1 refers to a reference").arg(where(element)));
    }
    return target;
}

XmlAttribute Reader::xsiAttribute(XmlElement element, std::string_view local) const {
    // With every prefix declared on the envelope, the full attribute name is known beforehand and
    // one lookup by text is enough. An empty name means the envelope binds no prefix to the xsi
    // namespace.
    if (!m_doc->hasNestedDeclarations()) {
        const std::string& name = local == "type" ? m_xsiType : m_xsiNil;
        return name.empty() ? XmlAttribute() : element.attribute(name);
    }
    for (uint32_t i = 0; i < element.attributeCount(); ++i) {
        const XmlAttribute a = element.attribute(i);
        if (!a.prefix().empty() && a.localName() == local &&
            namespaceOf(element, a.prefix()) == kXsiNs) {
            return a;
        }
    }
    return {};
}

void Reader::checkType(XmlElement element, const Type& type, XmlAttribute typeAttr) const {
    if (!typeAttr) {
        return; // the contract fixes the type
    }
    const std::string_view value = typeAttr.value();
    if (acceptedBefore(type, value)) {
        return;
    }
    // The type text is itself a qualified name: "xsd:int" splits into the namespace bound to "xsd"
    // at this element and the name "int". Without a colon the default namespace applies.
    const auto colon = value.find(':');
    const QualifiedName found{namespaceOf(element, colon == std::string_view::npos
                                                       ? std::string_view()
                                                       : value.substr(0, colon)),
                              colon == std::string_view::npos ? value : value.substr(colon + 1)};
    if (!accepts(type, found)) {
        fail(QStringLiteral("%1 has the type \"%2\" where \"%3\" is expected")
                 .arg(where(element), text(value), text(type.xmlType().name)));
    }
    // Where inner declarations exist the same text may mean another type elsewhere, so nothing is
    // remembered. The cap of 32 keeps the linear scan in acceptedBefore() short.
    if (!m_doc->hasNestedDeclarations() && m_acceptedTypes.size() < 32) {
        m_acceptedTypes.emplace_back(value, &type);
    }
}

bool Reader::accepts(const Type& type, const QualifiedName& found) {
    const QualifiedName expected = type.xmlType();
    // A record is recognised by its name alone, whatever its namespace; other types must match in
    // both.
    bool ok = found.name == expected.name && (found.ns == expected.ns || type.isObject());
    if (!ok && expected.ns == kXsdNs && found.ns == kXsdNs) {
        static const std::unordered_set<std::string_view> integers = {
            "int",           "long",         "short",
            "byte",          "integer",      "unsignedInt",
            "unsignedShort", "unsignedByte", "nonNegativeInteger"};
        static const std::unordered_set<std::string_view> strings = {"string", "normalizedString",
                                                                     "token", "anyURI"};
        // Related XML Schema types are let through in one direction: a double accepts "int" or
        // "decimal", but an int accepts neither "double" nor "decimal".
        ok = (expected.name == "int" && integers.count(found.name)) ||
             (expected.name == "string" && strings.count(found.name)) ||
             (expected.name == "double" &&
              (found.name == "float" || found.name == "decimal" || integers.count(found.name))) ||
             expected.name == "anyType";
    }
    // Generic compound types stand for any record or array.
    if (!ok && found.ns == kEncodingNs) {
        ok = (type.isObject() && found.name == "Struct") ||
             (expected.ns == kEncodingNs && expected.name == "Array" && found.name == "Array");
    }
    // The namespace is not looked at here; the ending of the name decides.
    if (!ok && expected.ns == kEncodingNs && expected.name == "Array" &&
        found.name.ends_with("Array")) {
        ok = true; // an array named by its declared type, such as TStringArray
    }
    return ok;
}

void Reader::readValueChecked(XmlElement element, const Type& type, void* value) {
    const XmlAttribute nil = xsiAttribute(element, "nil");
    // A nil value returns before anything is counted and leaves value as the caller initialised
    // it, which for get() is T's default.
    if (nil && (nil.value() == "true" || nil.value() == "1")) {
        return;
    }
    const XmlElement target = resolve(element);
    const bool referenced = !(target == element);
    if (referenced) {
        // If the element with id 1 contains href="#1", its index is already on the list when the
        // inner reference is reached. Two siblings that share one target are fine, because the
        // entry is removed after each reading.
        if (std::find(m_resolving.begin(), m_resolving.end(), target.index()) !=
            m_resolving.end()) {
            fail(QStringLiteral("%1 refers to itself through \"%2\"")
                     .arg(where(element), text(element.attribute("href").value())));
        }
        m_resolving.push_back(target.index());
    }
    // The limit is half the message's size plus 1,024: a message of 2,000 bytes may yield 2,024
    // values, and the next one fails.
    if (++m_values > m_maxValues) {
        fail(QStringLiteral("The SOAP message expands to more values than it holds elements "
                            "(at %1)")
                 .arg(where(element)));
    }
    // Charges the target's text, not the referring element's, so a shared value costs its full
    // size at each use. This comes before read(), so the limit stops the expansion before the
    // value is decoded.
    m_decodedBytes += target.textSize();
    if (m_decodedBytes > m_maxDecodedBytes) {
        fail(QStringLiteral("The SOAP message of %1 bytes decodes into more than %2 bytes of "
                            "values, the limit for its size (at %3)")
                 .arg(m_doc->size())
                 .arg(m_maxDecodedBytes)
                 .arg(where(element)));
    }
    // Level 64 is still read and level 65 is refused, the same bound as in readValue()'s shortcut.
    if (++m_depth > kMaxDepth) {
        fail(QStringLiteral("%1 is nested too deeply").arg(where(element)));
    }
    // The type is taken from the target, since a referring element need not carry one.
    checkType(target, type, xsiAttribute(target, "type"));
    type.read(*this, target, value);
    --m_depth;
    if (referenced) {
        m_resolving.pop_back();
    }
}

} // namespace kv::soap

/*
 * Parses a SOAP envelope by hand with one cursor, m_p, which the tag and text routines move
 * forwards. decode() creates the wanted values, run() checks the envelope, and body() pairs
 * elements with wants; readValue() and value() then pass each element to its Type, whose
 * readStream() calls back for text and children. m_open holds the elements still open, and each
 * has to be finished before its parent goes on. Names, attributes and undecoded text are views
 * into the message, which must outlive the stream. Whatever the pass can't take ends in Bail or
 * false, and decode() releases what it created.
 */
#include "ValueStream.h"

#include "soap/XmlDocument.h"
#include "soap/XmlScan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kv::soap {

using namespace xmlscan;

namespace {

// Thrown to leave the message to the document reader; never leaves this file.
struct Bail {};

// Matches "xmlns" and "xmlns:a" but not "xmlnsa", which is an ordinary attribute name. The length
// test comes first because it guards the look at name[0].
inline bool isDeclaration(std::string_view name) {
    return name.size() >= 5 && name[0] == 'x' && name.starts_with("xmlns") &&
           (name.size() == 5 || name[5] == ':');
}

std::string_view localOf(std::string_view qualified) {
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

} // namespace

void ValueStream::bail() const {
    // An exception, so that it also unwinds through the readStream() calls of nested types
    // straight to decode().
    throw Bail();
}

ValueStream::ValueStream(const char* begin, const char* end)
    : m_begin(begin), m_p(begin), m_end(end) {
    const qsizetype size = end - begin;
    // Bounds the values decoded and also the ids that slot() keeps in its vector, so both stay in
    // proportion to the message: 10000 bytes allow 6024.
    m_maxValues = size / 2 + 1024;
    m_maxDecodedBytes = Reader::maxDecodedBytes(size);
    // Places for recent strings in proportion to the message: a small one is read at once.
    const size_t places = std::clamp<size_t>(std::bit_ceil(size_t(size) / 1024 + 1), 16, 1024);
    m_recentStrings = std::make_unique<RecentString[]>(places);
    // Leaves the top bits of a 64-bit hash as the index, which needs places to be a power of two.
    // For 100000 bytes, 97 + 1 rounds up to 128 places and the shift is 57, giving 0 to 127;
    // recentStrings() then clears the lowest bit to reach a pair.
    m_recentShift = 64 - std::countr_zero(places);
}

// Values are decoded into fresh objects, never into the caller's, so a message given up halfway
// leaves the caller's values and both counts as they were.
bool ValueStream::decode(const QByteArray& xml, std::span<const Want> wants, qsizetype& values,
                         qsizetype& decodedBytes) {
    std::vector<void*> fresh(wants.size(), nullptr);
    std::unique_ptr<bool[]> found(new bool[wants.size()]());
    // Finishes every object created so far and passes the caller's target along only on success.
    // Entries still null are skipped, which covers a create call that threw partway, and clearing
    // each one keeps it from being finished twice.
    const auto release = [&](bool handOver) {
        for (size_t i = 0; i < wants.size(); ++i) {
            if (fresh[i]) {
                wants[i].m_finish(fresh[i], handOver ? wants[i].m_into : nullptr, found[i]);
                fresh[i] = nullptr;
            }
        }
    };
    try {
        for (size_t i = 0; i < wants.size(); ++i) {
            fresh[i] = wants[i].m_create();
        }
        ValueStream stream(xml.constData(), xml.constData() + xml.size());
        if (!stream.run(wants, fresh, {found.get(), wants.size()})) {
            release(false);
            return false;
        }
        values = stream.m_values;
        decodedBytes = stream.m_decodedBytes;
    } catch (const Bail&) {
        release(false);
        return false;
    } catch (const Exception&) {
        // The codec's own errors count as a refusal too, since the document reader will meet and
        // report them. Anything else, such as a failed allocation, is passed on after the release.
        release(false);
        return false;
    } catch (...) {
        release(false);
        throw;
    }
    release(true);
    return true;
}

bool ValueStream::run(std::span<const Want> wants, std::span<void*> fresh, std::span<bool> found) {
    if (m_end - m_p > qsizetype(INT32_MAX)) {
        return false;
    }
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) {
        m_p += 3;
    }
    // Returns either at the end or on a '<', which is what openTag() needs, as it steps over that
    // character unchecked.
    misc(true);
    if (m_p == m_end) {
        return false;
    }
    for (size_t i = 0; i < wants.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (wants[i].m_kind != Want::Kind::Header && wants[j].m_kind != Want::Kind::Header &&
                std::strcmp(wants[i].m_name, wants[j].m_name) == 0) {
                return false; // one element read twice
            }
        }
    }
    openTag();
    const Open root = m_open.back();
    if (root.empty) {
        return false;
    }
    for (const Attribute& a : m_tagAttributes) {
        if (!isDeclaration(a.name)) {
            continue;
        }
        if (!a.plain) {
            return false;
        }
        // "xmlns:xsd" gives the prefix "xsd" by dropping six characters; a bare "xmlns" gives the
        // empty prefix, under which namespaceOf() finds the default namespace. The first
        // declaration of a prefix is the one kept.
        const std::string_view prefix = a.name.size() > 5 ? a.name.substr(6) : std::string_view();
        bool known = false;
        for (const auto& [p, ns] : m_namespaces) {
            known = known || p == prefix;
        }
        if (!known) {
            m_namespaces.emplace_back(prefix, a.value);
        }
    }
    // The envelope's own prefixes, as the document reader finds them.
    if (!inEnvelopeNs(root.name, "Envelope")) {
        return false;
    }
    for (const auto& [prefix, ns] : m_namespaces) {
        if (ns == kXsiNs && !prefix.empty()) {
            if (!m_xsiType.empty()) {
                return false; // two prefixes: which one the reader takes is its own affair
            }
            // Attributes are looked up by their name as written, so the prefix this message chose
            // is put in front once, here. Without a prefix for the xsi namespace the message is
            // refused below.
            m_xsiType = std::string(prefix) + ":type";
            m_xsiNil = std::string(prefix) + ":nil";
        }
    }
    if (m_xsiType.empty()) {
        return false;
    }
    bool sawBody = false;
    // The call that returns false has also closed the envelope and moved past its end tag, so what
    // follows is outside the root. Only the first Body is read; later elements are checked and
    // skipped.
    while (nextChild()) {
        if (!sawBody && inEnvelopeNs(m_open.back().name, "Header")) {
            return false;
        }
        if (!sawBody && inEnvelopeNs(m_open.back().name, "Body")) {
            sawBody = true;
            body(wants, fresh, found);
        } else {
            skip();
        }
    }
    misc(false);
    // A count left in m_unresolved means a reference whose element never came, so a wanted value
    // would be incomplete.
    if (m_p != m_end || !sawBody || m_unresolved != 0) {
        return false;
    }
    for (size_t i = 0; i < wants.size(); ++i) {
        // Only a Param has to be present. For the other kinds the found flag goes on to m_finish,
        // which is told whether the element was there.
        if (!found[i] && wants[i].m_kind == Want::Kind::Param) {
            return false;
        }
    }
    return true;
}

// Takes the children of the Body in order. One with an id is the target of a reference, the first
// one without is the message holding the wanted values, and any further ones are skipped. Bails
// when there is no message.
void ValueStream::body(std::span<const Want> wants, std::span<void*> fresh, std::span<bool> found) {
    bool sawMessage = false;
    while (nextChild()) {
        const std::string_view element = m_open.back().name;
        if (const Attribute* id = attribute("id")) {
            if (!id->plain) {
                bail();
            }
            Slot& s = slot(id->value);
            if (s.seen) {
                bail(); // twice
            }
            // Recorded even when nobody has asked for the element yet, so that a later reference
            // to it is recognised as backwards in readValue().
            s.seen = true;
            if (!s.type) {
                skip(); // not asked for, or asked for later (backwards)
                continue;
            }
            if (attribute("href")) {
                bail();
            }
            --m_unresolved;
            // Nesting goes on from the place that held the reference. Starting from zero here
            // would let a chain of references get past the depth limit.
            m_depth = s.depth;
            // The slot must not be used after this call: the value may hold references of its own,
            // and slot() can then grow m_numbered and move its entries.
            value(*s.type, attribute(m_xsiType), s.value);
            m_depth = 0;
        } else if (inEnvelopeNs(element, "Fault")) {
            bail();
        } else if (!sawMessage) {
            sawMessage = true;
            while (nextChild()) {
                size_t i = 0;
                // Wants already found are passed over, so a second element of the same name
                // matches nothing and is skipped. Names are compared by local part, whatever the
                // prefix.
                while (i < wants.size() && (found[i] || wants[i].m_kind == Want::Kind::Header ||
                                            m_childLocal != wants[i].m_name)) {
                    ++i;
                }
                if (i == wants.size()) {
                    skip();
                    continue;
                }
                found[i] = true;
                readValue(*wants[i].m_type, fresh[i]);
            }
        } else {
            skip();
        }
    }
    if (!sawMessage) {
        bail();
    }
}

// Ids that smallNumber() accepts index a vector, the others go to a map keyed by views into the
// message. Id 17 grows the vector to 18 entries, and growing it invalidates slots returned
// earlier.
ValueStream::Slot& ValueStream::slot(std::string_view id) {
    const qsizetype number = xmlscan::smallNumber(id, m_maxValues);
    if (number < 0) {
        return m_named[id];
    }
    if (qsizetype(m_numbered.size()) <= number) {
        m_numbered.resize(size_t(number) + 1);
    }
    return m_numbered[size_t(number)];
}

// Whitespace, comments and processing instructions outside the root element.
void ValueStream::misc(bool beforeRoot) {
    for (;;) {
        m_p = skipClass(m_p, m_end, kSpace);
        const size_t left = size_t(m_end - m_p);
        if (left >= 2 && std::memcmp(m_p, "<?", 2) == 0) {
            skipPast("?>");
        } else if (left >= 4 && std::memcmp(m_p, "<!--", 4) == 0) {
            skipPast("-->");
        } else if (left >= 2 && std::memcmp(m_p, "<!", 2) == 0) {
            // Comments are matched above, as they begin with the same two characters; what arrives
            // here is a DOCTYPE or something like it.
            bail();
        } else if (m_p != m_end && (*m_p != '<' || !beforeRoot)) {
            // Before the root a '<' ends the loop, but after it nothing may follow except space,
            // comments and instructions, so there a '<' is refused as well.
            bail();
        } else {
            return;
        }
    }
}

void ValueStream::skipPast(std::string_view terminator) {
    const void* found = ::memmem(m_p, size_t(m_end - m_p), terminator.data(), terminator.size());
    if (!found) {
        bail();
    }
    m_p = static_cast<const char*>(found) + terminator.size();
}

inline ValueStream::Name ValueStream::name() {
    const char* start = m_p;
    if (m_p == m_end || !is(*m_p, kNameStart)) {
        bail();
    }
    // Looks for the first colon, then takes the rest of the name, further colons included.
    // "xsi:type" has its colon at 3, so the size is 8 and the local part starts at 4; "item" has
    // none and its local part starts at 0.
    const char* colon = *m_p == ':' ? m_p : skipClass(m_p + 1, m_end, kLocalChar);
    m_p = colon != m_end && *colon == ':' ? skipClass(colon + 1, m_end, kNameChar) : colon;
    if (m_p - start > 0xFFFF) {
        bail();
    }
    // The local part starts after the first colon, as localName() has it.
    return {start, uint32_t(m_p - start), uint32_t(colon != m_p ? colon - start + 1 : 0)};
}

// The character after the match must not continue the name, or "item" would match the start of
// "items". At least one byte has to remain beyond the guess for that test. The result points at
// the new place in the message, not at the guess.
inline ValueStream::Name ValueStream::nameLike(const Name& guess) {
    const size_t size = guess.size;
    if (size != 0 && size_t(m_end - m_p) > size && sameBytes(m_p, guess.at, size) &&
        !is(m_p[size], kNameChar)) {
        const Name repeated{m_p, guess.size, guess.localAt};
        m_p += size;
        return repeated;
    }
    return name();
}

// A start tag after its '<'; the element becomes the innermost open one.
void ValueStream::openTag() {
    ++m_p;
    if (m_open.size() >= size_t(XmlDocument::kMaxNesting)) {
        bail();
    }
    if (m_open.empty()) {
        parseTag(name(), true);
        return;
    }
    const size_t depth = m_open.size();
    // The position among its siblings picks the cousin to compare with: the third child is tried
    // against the third child last seen at this depth.
    const uint32_t index = m_open.back().children++;
    if (m_cousins.size() <= depth) {
        m_cousins.resize(depth + 1);
    }
    std::vector<Cousin>& cousins = m_cousins[depth];
    if (index >= cousins.size()) {
        parseTag(name(), false);
        // Only the first 64 children at a depth are remembered; those beyond are parsed in full
        // each time, which keeps a long array from storing a tag for every item.
        if (index == cousins.size() && index < 64) {
            remember(cousins.emplace_back());
        }
        return;
    }
    Cousin& cousin = cousins[index];
    // The same bytes as the cousin's whole tag: the same name and attributes, checked then.
    const size_t size = cousin.tag.size();
    // The remembered tag runs to its '>', so equal bytes are a complete tag and need no check of
    // what follows. The attributes found then can be reused, since prefixes are declared only on
    // the envelope and mean the same throughout.
    if (size != 0 && size_t(m_end - m_p) >= size && sameBytes(m_p, cousin.tag.data(), size)) {
        m_p += size;
        m_open.emplace_back(cousin.name.qualified(), cousin.empty);
        m_childLocal = cousin.name.qualified().substr(cousin.name.localAt);
        m_tagAttributes = cousin.attributes;
        return;
    }
    // A different tag, often with the same name, as when only an id or href changes. The newer tag
    // then replaces the cousin.
    parseTag(nameLike(cousin.name), false);
    remember(cousin);
}

// Must directly follow parseTag(): it reads the element just pushed, its attributes, and m_p as
// the end of the tag.
void ValueStream::remember(Cousin& cousin) {
    const Open& open = m_open.back();
    cousin.name = m_lastElement;
    cousin.tag = {m_lastElement.at, size_t(m_p - m_lastElement.at)};
    cousin.empty = open.empty;
    cousin.attributes.assign(m_attributes.begin(), m_attributes.end());
}

// The rest of a start tag after its name.
void ValueStream::parseTag(Name element, bool root) {
    m_lastElement = element;
    m_attributes.clear();
    for (;;) {
        const char* before = m_p;
        m_p = skipClass(m_p, m_end, kSpace);
        if (m_p == m_end) {
            bail();
        }
        if (*m_p == '>' || *m_p == '/') {
            const bool empty = *m_p == '/';
            if (empty && (m_end - m_p < 2 || m_p[1] != '>')) {
                bail();
            }
            m_p += empty ? 2 : 1;
            m_open.emplace_back(element.qualified(), empty);
            m_childLocal = element.qualified().substr(element.localAt);
            // A view, not a copy. It and the pointers attribute() returns hold only until the next
            // start tag, so callers use them before they open a child or skip.
            m_tagAttributes = m_attributes;
            return;
        }
        // An unmoved cursor means no space before the attribute, as in a="1"b="2", which XML
        // forbids.
        if (m_p == before || m_attributes.size() == UINT16_MAX) {
            bail();
        }
        // Nearly every element of a large message has the same attribute ("xsi:type").
        m_lastAttribute = nameLike(m_lastAttribute);
        const std::string_view attributeName = m_lastAttribute.qualified();
        if (!root && isDeclaration(attributeName)) {
            bail(); // namespaces declared inside: the document reader looks them up
        }
        m_p = skipClass(m_p, m_end, kSpace);
        if (m_p == m_end || *m_p != '=') {
            bail();
        }
        m_p = skipClass(m_p + 1, m_end, kSpace);
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) {
            bail();
        }
        const char quote = *m_p++;
        const char* start = m_p;
        bool plain = true;
        for (;;) {
            m_p = findValueStop(m_p, m_end, quote);
            if (m_p == m_end || *m_p == '<' || *m_p == '\0') {
                bail();
            }
            if (*m_p == quote) {
                break;
            }
            if (*m_p == '&') {
                // The reference is only checked here, not decoded. The value is marked as not
                // plain, and code that depends on its text bails on that mark.
                m_p = reference(m_p, nullptr);
                plain = false;
            } else {
                // XML turns these three into spaces inside attribute values, so the raw bytes
                // would differ from what the document reader sees.
                plain = plain && *m_p != '\t' && *m_p != '\n' && *m_p != '\r';
                ++m_p;
            }
        }
        m_attributes.push_back({attributeName, {start, size_t(m_p - start)}, plain});
        ++m_p;
    }
}

// A reference at p ('&'), checked as the document reader checks it; its character(s) appended
// to out when given. The position after it.
const char* ValueStream::reference(const char* p, std::string* out) const {
    ++p;
    if (p != m_end && *p == '#') {
        ++p;
        const bool hex = p != m_end && *p == 'x';
        p += hex ? 1 : 0;
        uint32_t cp = 0;
        const char* digits = p;
        // Eight digits at most keep cp within 32 bits, hexadecimal ones included; a ninth fails
        // the ';' test below. "&#13;" gives 1 * 10 + 3 = 13, the carriage return that
        // ByteArrayOutput writes this way.
        for (; p != m_end && *p != ';' && p - digits < 8; ++p) {
            const char c = *p;
            const int d = xmlscan::referenceDigit(c, hex);
            if (d < 0) {
                bail();
            }
            cp = cp * (hex ? 16 : 10) + uint32_t(d);
        }
        if (p == m_end || *p != ';' || p == digits || !isXmlChar(cp)) {
            bail();
        }
        if (out) {
            appendUtf8(*out, cp);
        }
        return p + 1;
    }
    // The names include their ';', so a match is a whole reference and "&ltx;" finds none. Other
    // entities would need a DTD and bail.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    for (const auto& [entity, c] : kEntities) {
        if (size_t(m_end - p) >= entity.size() &&
            std::memcmp(p, entity.data(), entity.size()) == 0) {
            if (out) {
                *out += c;
            }
            return p + entity.size();
        }
    }
    bail();
}

// Text of the innermost open element up to the next '<', checked; m_textStart and
// m_textPlain describe it.
inline bool ValueStream::scanText() {
    m_textStart = m_p;
    m_textPlain = true;
    for (;;) {
        m_p = findTextStop(m_p, m_end);
        if (m_p == m_end || *m_p == '\0') {
            bail();
        }
        if (*m_p == '<') {
            break;
        }
        m_textPlain = false;
        // Whatever stops the scan here makes the text differ from its raw bytes, so text() has to
        // decode it. The reference is only checked for now, as the text may belong to an element
        // being skipped.
        m_p = *m_p == '&' ? reference(m_p, nullptr) : m_p + 1;
    }
    // Also guarantees that m_p[1] can be read, which text(), nextChild() and skip() do as soon as
    // this returns.
    if (m_end - m_p < 2 || m_p[1] == '?' || m_p[1] == '!') {
        bail(); // comments, CDATA and instructions inside: the document reader joins the text
    }
    return m_p != m_textStart;
}

// The end tag of the innermost open element, at its "</".
inline void ValueStream::endTag() {
    m_p += 2;
    const std::string_view expected = m_open.back().name;
    // The last test keeps "</items>" from closing "item". Names are compared as written, prefix
    // included, as XML requires.
    if (size_t(m_end - m_p) < expected.size() ||
        !sameBytes(m_p, expected.data(), expected.size()) ||
        (m_p + expected.size() != m_end && is(m_p[expected.size()], kNameChar))) {
        bail();
    }
    m_p = skipClass(m_p + expected.size(), m_end, kSpace);
    if (m_p == m_end || *m_p != '>') {
        bail();
    }
    ++m_p;
    m_open.pop_back();
}

// The result is a view into the message or, when something had to be decoded, into m_decoded. The
// next text() call may overwrite that buffer, so a caller must take what it needs first.
std::string_view ValueStream::text() {
    // An element written as <name/> has no end tag to read, so closing it is only a matter of
    // popping it.
    if (m_open.back().empty) {
        m_open.pop_back();
        return {};
    }
    scanText();
    if (m_p[1] != '/') {
        bail(); // an element where a simple value belongs: the reader words the error
    }
    std::string_view text(m_textStart, size_t(m_p - m_textStart));
    if (!m_textPlain) {
        // References and carriage returns, decoded as the document reader decodes them.
        m_decoded.clear();
        for (const char* p = m_textStart; p != m_p;) {
            if (*p == '&') {
                p = reference(p, &m_decoded);
            } else if (*p == '\r') {
                // "a\r\nb" and "a\rb" both become "a\nb", as XML normalises line ends. A "&#13;"
                // goes through reference() instead and stays a carriage return.
                m_decoded += '\n';
                ++p;
                if (p != m_p && *p == '\n') {
                    ++p;
                }
            } else {
                m_decoded += *p++;
            }
        }
        text = m_decoded;
    }
    endTag();
    // Counts the decoded size, empty texts adding nothing, and is compared after every text so
    // that the sum can't run far past the limit.
    if ((m_decodedBytes += qsizetype(text.size())) > m_maxDecodedBytes) {
        bail();
    }
    return text;
}

bool ValueStream::nextChild() {
    Open& open = m_open.back();
    if (open.empty) {
        m_open.pop_back();
        return false;
    }
    // Text counts only before the first child, whitespace included: "<a> <b/></a>" passes because
    // a child follows, while "<a> </a>" bails below.
    if (scanText() && !open.hadChild) {
        open.textSeen = true;
    }
    if (m_p[1] == '/') {
        if (open.textSeen && !open.hadChild) {
            bail(); // the text of a compound value, which the reader counts
        }
        endTag();
        return false;
    }
    // Has to be set before openTag(), which adds to m_open and may move its elements, leaving this
    // reference dangling.
    open.hadChild = true;
    openTag();
    return true;
}

// Closes the current element and everything in it with a loop, not recursion, so deep nesting
// costs no stack. Tags and text are still checked, as a message broken in a skipped part must be
// refused too.
void ValueStream::skip() {
    const size_t depth = m_open.size() - 1;
    while (m_open.size() > depth) {
        if (m_open.back().empty) {
            m_open.pop_back();
            continue;
        }
        scanText();
        if (m_p[1] == '/') {
            endTag();
        } else {
            openTag();
        }
    }
}

const ValueStream::Attribute* ValueStream::attribute(std::string_view name) const {
    for (const Attribute& a : m_tagAttributes) {
        if (sameText(a.name, name)) {
            return &a;
        }
    }
    return nullptr;
}

// An undeclared prefix gives an empty view, which equals none of the namespaces compared with
// here.
std::string_view ValueStream::namespaceOf(std::string_view prefix) const {
    for (const auto& [p, ns] : m_namespaces) {
        if (p == prefix) {
            return ns;
        }
    }
    return {};
}

// Compares the namespace and not the prefix, so "soap:Body" and "SOAP-ENV:Body" both match when
// their prefix is bound to the envelope namespace.
bool ValueStream::inEnvelopeNs(std::string_view qualified, std::string_view local) const {
    const auto colon = qualified.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    return localOf(qualified) == local && namespaceOf(prefix) == kEnvelopeNs;
}

inline bool ValueStream::accepted(const Type& type, std::string_view typeText) {
    // The same text means the same type everywhere in the message because prefixes can't be
    // redeclared below the envelope. That is what makes it valid to remember an answer by its
    // text.
    if (m_lastAccepted.second == &type && sameText(m_lastAccepted.first, typeText)) {
        return true;
    }
    return acceptedOnce(type, typeText);
}

bool ValueStream::acceptedOnce(const Type& type, std::string_view typeText) {
    for (const auto& [text, acceptedFor] : m_acceptedTypes) {
        if (acceptedFor == &type && sameText(text, typeText)) {
            m_lastAccepted = {text, acceptedFor};
            return true;
        }
    }
    const auto colon = typeText.find(':');
    // "xsd:int" is looked up as the namespace bound to "xsd" and the name "int"; without a colon
    // the default namespace applies.
    const QualifiedName found{
        namespaceOf(colon == std::string_view::npos ? std::string_view()
                                                    : typeText.substr(0, colon)),
        colon == std::string_view::npos ? typeText : typeText.substr(colon + 1)};
    if (!Reader::accepts(type, found)) {
        return false;
    }
    // Past 32 entries a type is still accepted but is asked about again each time, which keeps the
    // linear search above short. Refusals need no entry, as value() bails on them.
    if (m_acceptedTypes.size() < 32) {
        m_acceptedTypes.emplace_back(typeText, &type);
    }
    return true;
}

void ValueStream::readValue(const Type& type, void* value) {
    // Most values carry one xsi:type and nothing else.
    if (m_tagAttributes.size() == 1 && sameText(m_tagAttributes[0].name, m_xsiType)) {
        // With a single attribute that is the type there can be no nil or href, so those lookups
        // are spared.
        this->value(type, &m_tagAttributes[0], value);
        return;
    }
    const Attribute* nil = attribute(m_xsiNil);
    const Attribute* href = attribute("href");
    if ((nil && !nil->plain) || (href && !href->plain)) {
        bail();
    }
    if (nil && (nil->value == "true" || nil->value == "1")) {
        // A nil element leaves the value as it was created and isn't counted in m_values.
        skip();
        return;
    }
    if (!href) {
        this->value(type, attribute(m_xsiType), value);
        return;
    }
    if (!href->value.starts_with('#')) {
        bail();
    }
    Slot& s = slot(href->value.substr(1));
    if (s.seen || s.type) {
        bail(); // backwards or shared: the document reader reads those
    }
    // Keeps the address, so the object holding this value must stay where it is until the element
    // arrives and body() fills it in. The depth is kept for the same moment.
    s = {&type, value, m_depth, false};
    ++m_references;
    ++m_unresolved;
    skip();
}

// The value element just opened, its references resolved, as a value of type.
void ValueStream::value(const Type& type, const Attribute* xsiType, void* value) {
    // Neither count is put back when this bails, since the whole stream is given up with it.
    if (++m_values > m_maxValues || ++m_depth > Reader::kMaxDepth) {
        bail();
    }
    // A missing xsi:type is accepted and the expected type taken; one that is present has to be
    // plain and fit it.
    if (xsiType && (!xsiType->plain || !accepted(type, xsiType->value))) {
        bail();
    }
    // Cleared for every value, so none inherits the length of another. A type has to ask for
    // declaredLength() before it reads its items, since each of those passes through here as well.
    m_declaredLength = 0;
    // With one attribute or none the span is empty: the usual lone attribute is xsi:type, and the
    // search isn't worth its cost there.
    for (const Attribute& a :
         m_tagAttributes.subspan(m_tagAttributes.size() > 1 ? 0 : m_tagAttributes.size())) {
        // "NS2:TKVMAIOrderLine[3]": a hint, never more items than the message has bytes for.
        const auto open = a.value.rfind('[');
        if (a.plain && localOf(a.name) == "arrayType" && a.value.ends_with(']') &&
            open != std::string_view::npos) {
            // For "ns:T[3]" the bracket is at 4 and the size is 7, so one character, "3", is
            // taken. With 800 bytes left the limit is 101; a length that smallNumber() refuses
            // counts as 0, meaning no hint.
            const qsizetype n = xmlscan::smallNumber(
                a.value.substr(open + 1, a.value.size() - open - 2), (m_end - m_p) / 8 + 1);
            m_declaredLength = n < 0 ? 0 : size_t(n);
        }
    }
    // The type must consume the element through its end tag, by text(), by nextChild() until it
    // returns false, or by skip(). Otherwise m_open no longer matches what the caller expects to
    // read next.
    type.readStream(*this, value);
    --m_depth;
}

} // namespace kv::soap

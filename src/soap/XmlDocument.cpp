// The XML reader in one file of some 600 lines: the byte scanners below are inlined into the
// parser's loops, which is where its speed comes from. Apart, they would need a header of
// function bodies or link-time optimisation; the parser's pieces share its cursor and errors.
#include "XmlDocument.h"

#include "soap/SoapErrors.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::soap {

namespace {

enum CharClass : uint8_t {
    kNameStart = 1,
    kNameChar = 2,
    kSpace = 4,
    kTextStop = 8,   // ends or interrupts a run of text: < & CR NUL
    kLocalChar = 16, // a name character other than ':'
};

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || c == '_' || c == ':' || c >= 0x80) {
            t[size_t(c)] |= kNameStart | kNameChar;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
            t[size_t(c)] |= kNameChar;
        }
        if ((t[size_t(c)] & kNameChar) && c != ':') {
            t[size_t(c)] |= kLocalChar;
        }
    }
    for (const char c : {' ', '\t', '\n', '\r'}) {
        t[size_t(c)] |= kSpace;
    }
    for (const char c : {'<', '&', '\r', '\0'}) {
        t[size_t(c)] |= kTextStop;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kClasses = makeClasses();

inline bool is(char c, uint8_t cls) {
    return (kClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

// The hot loops work on local pointers, which the compiler keeps in registers.
inline const char* skipClass(const char* p, const char* end, uint8_t cls) {
    while (p != end && is(*p, cls)) {
        ++p;
    }
    return p;
}

inline const char* findClass(const char* p, const char* end, uint8_t cls) {
    while (p != end && !is(*p, cls)) {
        ++p;
    }
    return p;
}

// The next byte that ends or interrupts a value quoted by quote: the quote, '<', '&' or a
// control character (tab, LF and CR are normalised; NUL is refused).
inline const char* findValueStopBytewise(const char* p, const char* end, char quote) {
    while (p != end && *p != quote && *p != '<' && *p != '&' &&
           static_cast<unsigned char>(*p) >= 0x20) {
        ++p;
    }
    return p;
}

// Text and attribute values are scanned 16 bytes at a time where SSE2 is there, the last few
// bytes one at a time. Names are short enough that a byte at a time measured faster.
#if defined(__SSE2__)

inline __m128i bytes(char c) {
    return _mm_set1_epi8(c);
}

// Bytes of x below 0x20, the control characters.
inline __m128i controls(__m128i x) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, bytes(0x1F)), x);
}

inline __m128i load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The offset of the first set byte of mask, or 16.
inline int firstOf(__m128i mask) {
    const int bits = _mm_movemask_epi8(mask);
    return bits == 0 ? 16 : std::countr_zero(unsigned(bits));
}

// The next '<', '&', CR or NUL.
inline const char* findTextStop(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const __m128i x = load(p);
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, bytes('<')), _mm_cmpeq_epi8(x, bytes('&'))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, bytes('\r')), _mm_cmpeq_epi8(x, bytes(0))));
        const int at = firstOf(stops);
        if (at < 16) {
            return p + at;
        }
    }
    return findClass(p, end, kTextStop);
}

inline const char* findValueStop(const char* p, const char* end, char quote) {
    for (; end - p >= 16; p += 16) {
        const __m128i x = load(p);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, bytes(quote)), _mm_cmpeq_epi8(x, bytes('<'))),
            _mm_or_si128(_mm_cmpeq_epi8(x, bytes('&')), controls(x)));
        const int at = firstOf(stops);
        if (at < 16) {
            return p + at;
        }
    }
    return findValueStopBytewise(p, end, quote);
}

#else

inline const char* findTextStop(const char* p, const char* end) {
    return findClass(p, end, kTextStop);
}

inline const char* findValueStop(const char* p, const char* end, char quote) {
    return findValueStopBytewise(p, end, quote);
}

#endif

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool isXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

} // namespace

// Builds an XmlDocument's arrays in one pass over the bytes.
class XmlParser {
    static_assert(sizeof(XmlDocument::Node) == 32 && sizeof(XmlDocument::Attribute) == 16);
    static_assert(std::is_trivially_default_constructible_v<XmlDocument::Node> &&
                  std::is_trivially_default_constructible_v<XmlDocument::Attribute>);

public:
    XmlParser(XmlDocument& doc, const char* begin, const char* end)
        : m_doc(doc), m_begin(begin), m_p(begin), m_end(end) {}

    void parse() {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) {
            m_p += 3; // byte order mark
        }
        miscellany(true);
        if (m_p == m_end) {
            fail("no root element");
        }
        startTag();
        while (!m_open.empty()) {
            content();
        }
        miscellany(false);
        if (m_p != m_end) {
            fail("a second root element");
        }
    }

private:
    // An element whose end tag is still to come. Blocks never move, so pointers stay valid.
    struct Open {
        uint32_t index;
        XmlDocument::Node* node;
        XmlDocument::Node* lastChild;
        uint32_t lastChildIndex;
        // The child at the same place under the previous sibling: the likely name of the next
        // child, as records of one type follow each other.
        const XmlDocument::Node* cousin;
    };

    [[noreturn]] void fail(const char* what) const {
        throw ESOAPDomConvertError(QStringLiteral("The SOAP message is not well-formed XML: %1 at "
                                                  "byte %2")
                                       .arg(QString::fromLatin1(what))
                                       .arg(m_p - m_begin));
    }

    bool startsWith(std::string_view s) const {
        return size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }

    // Moves past the next terminator, which must come.
    void skipPast(std::string_view terminator, const char* what) {
        const void* found =
            ::memmem(m_p, size_t(m_end - m_p), terminator.data(), terminator.size());
        if (!found) {
            fail(what);
        }
        m_p = static_cast<const char*>(found) + terminator.size();
    }

    void skipSpace() { m_p = skipClass(m_p, m_end, kSpace); }

    // Whitespace, comments and processing instructions outside the root element.
    void miscellany(bool beforeRoot) {
        for (;;) {
            skipSpace();
            if (startsWith("<?")) {
                skipPast("?>", "an unterminated processing instruction");
            } else if (startsWith("<!--")) {
                skipPast("-->", "an unterminated comment");
            } else if (startsWith("<!")) {
                if (startsWith("<!DOCTYPE")) {
                    throw ESOAPDomConvertError(
                        QStringLiteral("The answer is not a SOAP message: it holds a document type "
                                       "declaration, which SOAP does not allow"));
                }
                fail("an unknown declaration");
            } else if (m_p != m_end && *m_p != '<') {
                fail(beforeRoot ? "text before the root element" : "text after the root element");
            } else {
                return;
            }
        }
    }

    XmlDocument::Name name() {
        const char* start = m_p;
        if (m_p == m_end || !is(*m_p, kNameStart)) {
            fail("a missing or invalid name");
        }
        // Up to the colon, if any, then the rest: the prefix is found on the way.
        const char* colon = *m_p == ':' ? m_p : skipClass(m_p + 1, m_end, kLocalChar);
        m_p = colon != m_end && *colon == ':' ? skipClass(colon + 1, m_end, kNameChar) : colon;
        if (m_p - start > 0xFFFF) {
            fail("a name too long");
        }
        return {uint32_t(start - m_begin), uint16_t(m_p - start),
                uint16_t(colon != m_p ? colon - start + 1 : 0)};
    }

    // A name that is likely to repeat guess, a name seen before: a compare in place of a scan
    // when it does. Large messages repeat their names over and over.
    XmlDocument::Name nameLike(const XmlDocument::Name& guess) {
        if (guess.size != 0 && size_t(m_end - m_p) > guess.size &&
            sameBytes(m_p, m_begin + guess.at, guess.size) && !is(m_p[guess.size], kNameChar)) {
            const XmlDocument::Name repeated{uint32_t(m_p - m_begin), guess.size, guess.prefixEnd};
            m_p += guess.size;
            return repeated;
        }
        return name();
    }

    // An element's name, guessed from the cousin or else the previous sibling.
    XmlDocument::Name elementName() {
        if (m_open.empty()) {
            return name();
        }
        const Open& parent = m_open.back();
        const XmlDocument::Node* guess = parent.cousin ? parent.cousin : parent.lastChild;
        return guess ? nameLike(guess->name) : name();
    }

    // A reference after '&': checked, and its character(s) appended to out when given.
    void reference(std::string* out) {
        const char* start = m_p++; // the '&'
        if (m_p != m_end && *m_p == '#') {
            ++m_p;
            const bool hex = m_p != m_end && *m_p == 'x';
            m_p += hex ? 1 : 0;
            uint32_t cp = 0;
            const char* digits = m_p;
            for (; m_p != m_end && *m_p != ';' && m_p - digits < 8; ++m_p) {
                const char c = *m_p;
                int d = -1;
                if (c >= '0' && c <= '9') {
                    d = c - '0';
                } else if (hex && c >= 'a' && c <= 'f') {
                    d = c - 'a' + 10;
                } else if (hex && c >= 'A' && c <= 'F') {
                    d = c - 'A' + 10;
                }
                if (d < 0) {
                    fail("a malformed character reference");
                }
                cp = cp * (hex ? 16 : 10) + uint32_t(d);
            }
            if (m_p == m_end || *m_p != ';' || m_p == digits || !isXmlChar(cp)) {
                m_p = start;
                fail("a malformed character reference");
            }
            ++m_p;
            if (out) {
                appendUtf8(*out, cp);
            }
            return;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const auto& [entity, c] : kEntities) {
            if (startsWith(entity)) {
                m_p += entity.size();
                if (out) {
                    *out += c;
                }
                return;
            }
        }
        m_p = start;
        fail("an unknown entity reference");
    }

    enum class Kind { Text, Attribute, Cdata };

    // Decodes [from, to), already checked: references (but not in CDATA), and line ends to LF
    // (or, in an attribute value, every whitespace character to a space).
    std::string decode(const char* from, const char* to, Kind kind) {
        const bool attribute = kind == Kind::Attribute;
        std::string out;
        out.reserve(size_t(to - from));
        const char* saved = m_p;
        m_p = from;
        while (m_p != to) {
            const char c = *m_p;
            if (c == '&' && kind != Kind::Cdata) {
                reference(&out);
            } else if (c == '\r') {
                out += attribute ? ' ' : '\n';
                ++m_p;
                if (m_p != to && *m_p == '\n') {
                    ++m_p;
                }
            } else {
                out += attribute && (c == '\n' || c == '\t') ? ' ' : c;
                ++m_p;
            }
        }
        m_p = saved;
        return out;
    }

    XmlDocument::Text store(std::string text) {
        const auto size = uint32_t(text.size()); // never more than the bytes it came from
        m_doc.m_decoded.push_back(std::move(text));
        return {uint32_t(m_doc.m_decoded.size() - 1), size, 1};
    }

    void startTag() {
        ++m_p; // '<'
        if (m_open.size() >= size_t(XmlDocument::kMaxNesting)) {
            fail("elements nested too deeply");
        }
        const uint32_t index = m_doc.m_nodes.size();
        XmlDocument::Node& node = m_doc.m_nodes.append();
        node.name = elementName();
        node.parent = m_open.empty() ? XmlDocument::kNone : m_open.back().index;
        node.next = XmlDocument::kNone;
        node.firstAttribute = m_doc.m_attributes.size();
        node.attributeCount = 0;
        node.hasChildren = false;
        node.text = {};
        const XmlDocument::Node* cousin = nullptr; // of this element's first child
        if (!m_open.empty()) {
            Open& parent = m_open.back();
            if (parent.lastChild) {
                parent.lastChild->next = index;
                if (parent.lastChild->hasChildren) {
                    cousin = &m_doc.m_nodes[parent.lastChildIndex + 1];
                }
            } else {
                parent.node->hasChildren = true;
                parent.node->text = {};
            }
            parent.lastChild = &node;
            parent.lastChildIndex = index;
            if (parent.cousin) {
                parent.cousin = parent.cousin->next == XmlDocument::kNone
                                    ? nullptr
                                    : &m_doc.m_nodes[parent.cousin->next];
            }
        }
        for (;;) {
            const char* before = m_p;
            skipSpace();
            if (m_p == m_end) {
                fail("an unterminated start tag");
            }
            if (*m_p == '>') {
                ++m_p;
                m_open.push_back({index, &node, nullptr, XmlDocument::kNone, cousin});
                return;
            }
            if (*m_p == '/') {
                if (m_end - m_p < 2 || m_p[1] != '>') {
                    fail("a '/' inside a start tag");
                }
                m_p += 2;
                return;
            }
            if (m_p == before) {
                fail("attributes without space between them");
            }
            // Nearly every element of a large message has the same attribute ("xsi:type").
            const XmlDocument::Name attributeName = nameLike(m_lastAttributeName);
            m_lastAttributeName = attributeName;
            skipSpace();
            if (m_p == m_end || *m_p != '=') {
                fail("an attribute without a value");
            }
            ++m_p;
            skipSpace();
            if (node.attributeCount == UINT16_MAX) {
                fail("too many attributes on one element");
            }
            XmlDocument::Attribute& attribute = m_doc.m_attributes.append();
            attribute.name = attributeName;
            attribute.value = attributeValue();
            ++node.attributeCount;
            if (index != 0 && isDeclaration(attributeName)) {
                m_doc.m_nestedDeclarations = true;
            }
        }
    }

    bool isDeclaration(const XmlDocument::Name& n) const {
        const std::string_view s(m_begin + n.at, n.size);
        return s == "xmlns" || s.starts_with("xmlns:");
    }

    XmlDocument::Text attributeValue() {
        if (m_p == m_end || (*m_p != '"' && *m_p != '\'')) {
            fail("an attribute value without quotes");
        }
        const char quote = *m_p++;
        const char* start = m_p;
        bool plain = true;
        for (;;) {
            m_p = findValueStop(m_p, m_end, quote);
            if (m_p == m_end) {
                fail("an unterminated attribute value");
            }
            const char c = *m_p;
            if (c == quote) {
                break;
            }
            if (c == '<' || c == '\0') {
                fail(c == '<' ? "a '<' inside an attribute value" : "a NUL character");
            }
            if (c == '&') {
                reference(nullptr);
                plain = false;
            } else {
                plain = plain && c != '\t' && c != '\n' && c != '\r'; // normalised to spaces
                ++m_p;
            }
        }
        const char* stop = m_p++;
        if (plain) {
            return {uint32_t(start - m_begin), uint32_t(stop - start), 0};
        }
        return store(decode(start, stop, Kind::Attribute));
    }

    void endTag() {
        m_p += 2; // "</"
        const XmlDocument::Node& open = *m_open.back().node;
        const std::string_view expected(m_begin + open.name.at, open.name.size);
        if (size_t(m_end - m_p) < expected.size() ||
            !sameBytes(m_p, expected.data(), expected.size()) ||
            (m_p + expected.size() != m_end && is(m_p[expected.size()], kNameChar))) {
            fail("an end tag that does not match its start tag");
        }
        m_p += expected.size();
        skipSpace();
        if (m_p == m_end || *m_p != '>') {
            fail("an unterminated end tag");
        }
        ++m_p;
        m_open.pop_back();
    }

    // Text of the open element; kept only while the element has no child elements.
    [[gnu::noinline]] void addText(const char* start, const char* stop, bool plain,
                                   Kind kind = Kind::Text) {
        XmlDocument::Node& node = *m_open.back().node;
        if (node.hasChildren || start == stop) {
            return;
        }
        if (node.text.size == 0 && !node.text.decoded) {
            node.text =
                plain ? XmlDocument::Text{uint32_t(start - m_begin), uint32_t(stop - start), 0}
                      : store(decode(start, stop, kind));
            return;
        }
        // A second piece (after a comment or CDATA section): the text becomes one string.
        std::string joined(m_doc.view(node.text));
        joined += plain ? std::string(start, stop) : decode(start, stop, kind);
        node.text = store(std::move(joined));
    }

    // Text up to the next markup, then that markup.
    void content() {
        const char* start = m_p;
        bool plain = true;
        for (;;) {
            m_p = findTextStop(m_p, m_end);
            if (m_p == m_end) {
                fail("the message ends inside an element");
            }
            const char c = *m_p;
            if (c == '<') {
                break;
            }
            if (c == '\0') {
                fail("a NUL character");
            }
            plain = false;
            if (c == '&') {
                reference(nullptr);
            } else {
                ++m_p; // CR
            }
        }
        if (start != m_p) {
            addText(start, m_p, plain);
        }
        if (m_end - m_p < 2) {
            fail("the message ends inside an element");
        }
        switch (m_p[1]) {
        case '/':
            endTag();
            break;
        case '?':
            skipPast("?>", "an unterminated processing instruction");
            break;
        case '!':
            if (startsWith("<!--")) {
                skipPast("-->", "an unterminated comment");
            } else if (startsWith("<![CDATA[")) {
                const char* data = m_p + 9;
                m_p = data;
                skipPast("]]>", "an unterminated CDATA section");
                const char* stop = m_p - 3;
                // CDATA holds no references, but its line ends are normalised all the same.
                const bool hasCr = std::memchr(data, '\r', size_t(stop - data)) != nullptr;
                addText(data, stop, !hasCr, Kind::Cdata);
            } else {
                fail("a declaration inside an element");
            }
            break;
        default:
            startTag();
        }
    }

    XmlDocument& m_doc;
    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::vector<Open> m_open;
    XmlDocument::Name m_lastAttributeName{0, 0, 0};
};

XmlDocument::XmlDocument(const QByteArray& xml) : m_xml(xml), m_bytes(m_xml.constData()) {
    if (xml.size() > qsizetype(INT32_MAX)) { // offsets and sizes are 31 bits
        throw ESOAPDomConvertError(QStringLiteral("The SOAP message is too large"));
    }
    XmlParser(*this, m_bytes, m_bytes + m_xml.size()).parse();
}

} // namespace kv::soap

// The document reader: one class whose pieces share its cursor and errors. The byte scanners
// it shares with the value stream are inline functions of XmlScan.h.
#include "XmlDocument.h"

#include "soap/SoapErrors.h"
#include "soap/XmlScan.h"

#include <cstring>
#include <type_traits>

namespace kv::soap {

using namespace xmlscan;

// Builds an XmlDocument's arrays in one pass over the bytes.
class XmlParser {
    // BlockArray rounds the record size up to a power of two, so 32 and 16 bytes fill a 64 KB
    // block exactly: 2048 nodes or 4096 attributes. A new field that outgrows this stops the build
    // here.
    static_assert(sizeof(XmlDocument::Node) == 32 && sizeof(XmlDocument::Attribute) == 16);
    // Trivial records let append() hand out unwritten memory, so startTag() must set every field
    // of a node itself.
    static_assert(std::is_trivially_default_constructible_v<XmlDocument::Node> &&
                  std::is_trivially_default_constructible_v<XmlDocument::Attribute>);

public:
    // Stored offsets count from begin, so it must be the same address as the document's m_bytes.
    XmlParser(XmlDocument& doc, const char* begin, const char* end)
        : m_doc(doc), m_begin(begin), m_p(begin), m_end(end) {}

    // Walks the tree with the explicit stack m_open instead of recursion. The root's start tag
    // pushes the first entry and its end tag pops the last, which ends the loop; for a root like
    // <a/> nothing is pushed and the loop never runs.
    void parse() {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) {
            m_p += 3; // byte order mark
        }
        miscellany(true);
        if (m_p == m_end) {
            fail("no root element");
        }
        // miscellany() has stopped at a '<', which startTag() steps over unchecked. A stray "</a>"
        // also gets this far and fails in name(), as '/' cannot start a name.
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
        // Meaningful only once lastChild is set.
        uint32_t lastChildIndex;
        // The child at the same place under the previous sibling: the likely name of the next
        // child, as records of one type follow each other.
        const XmlDocument::Node* cousin;
    };

    // Reports the cursor's position, so a caller that wants to point at the start of a construct
    // moves m_p back first.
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
        // A failed search leaves m_p alone, so the error names the place where the search began.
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
        // Each round skips whitespace and at most one comment or instruction. It returns at the
        // end of the message or at a '<' that opens a tag, and the caller decides which of the two
        // it accepts.
        for (;;) {
            skipSpace();
            if (startsWith("<?")) {
                skipPast("?>", "an unterminated processing instruction");
            } else if (startsWith("<!--")) {
                skipPast("-->", "an unterminated comment");
            } else if (startsWith("<!")) {
                // Comments also begin with "<!", so they had to be ruled out before this branch.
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

    // Reads a qualified name and notes where its prefix ends. "soap:Body" gives size 9 and
    // prefixEnd 5; "Body" gives size 4 and prefixEnd 0.
    XmlDocument::Name name() {
        const char* start = m_p;
        if (m_p == m_end || !is(*m_p, kNameStart)) {
            fail("a missing or invalid name");
        }
        // Up to the colon, if any, then the rest: the prefix is found on the way.
        const char* colon = *m_p == ':' ? m_p : skipClass(m_p + 1, m_end, kLocalChar);
        // kNameChar includes ':', so a further colon stays in the local part: "a:b:c" has the
        // prefix "a".
        m_p = colon != m_end && *colon == ':' ? skipClass(colon + 1, m_end, kNameChar) : colon;
        // Size and prefixEnd are 16-bit fields, and prefixEnd is never larger than size.
        if (m_p - start > 0xFFFF) {
            fail("a name too long");
        }
        return {uint32_t(start - m_begin), uint16_t(m_p - start),
                uint16_t(colon != m_p ? colon - start + 1 : 0)};
    }

    // A name that is likely to repeat guess, a name seen before: a compare in place of a scan
    // when it does. Large messages repeat their names over and over.
    XmlDocument::Name nameLike(const XmlDocument::Name& guess) {
        // Size 0 means there is no guess yet. The strict '>' leaves one byte after the name to
        // look at, and that byte must not continue it: a guess of "item" must not match "items".
        if (guess.size != 0 && size_t(m_end - m_p) > guess.size &&
            sameBytes(m_p, m_begin + guess.at, guess.size) && !is(m_p[guess.size], kNameChar)) {
            // The position is that of this occurrence; only the lengths are taken from the guess,
            // which holds because the bytes are equal.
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
        // In the second of two records <r><a/><b/></r>, the cousins are the first record's a and
        // b, so both guesses hit. A wrong guess costs one compare, then name() scans as usual.
        const XmlDocument::Node* guess = parent.cousin ? parent.cousin : parent.lastChild;
        return guess ? nameLike(guess->name) : name();
    }

    // A reference after '&': checked, and its character(s) appended to out when given.
    void reference(std::string* out) {
        // Runs twice for a reference that is kept: first with a null out, to check it and move
        // past it, then from decode() to append its character.
        const char* start = m_p++; // the '&'
        if (m_p != m_end && *m_p == '#') {
            ++m_p;
            const bool hex = m_p != m_end && *m_p == 'x';
            m_p += hex ? 1 : 0;
            uint32_t cp = 0;
            const char* digits = m_p;
            // At most eight digits are read, so even eight hex digits fit the 32 bits of cp. A
            // ninth is found where ';' must stand and fails below. "&#x41;" gives 4 * 16 + 1 = 65,
            // an 'A'.
            for (; m_p != m_end && *m_p != ';' && m_p - digits < 8; ++m_p) {
                const char c = *m_p;
                const int d = xmlscan::referenceDigit(c, hex);
                if (d < 0) {
                    fail("a malformed character reference");
                }
                cp = cp * (hex ? 16 : 10) + uint32_t(d);
            }
            // Refuses a missing ';', an empty number such as "&#;", and code points XML forbids,
            // such as 0 or a surrogate.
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
        // The semicolon is part of each entry, so "&lt" without one does not match.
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
        // Enough for the whole result, as no reference is shorter than the UTF-8 bytes it stands
        // for.
        out.reserve(size_t(to - from));
        // reference() works on m_p, so the cursor is lent to this loop and put back afterwards.
        const char* saved = m_p;
        m_p = from;
        while (m_p != to) {
            const char c = *m_p;
            if (c == '&' && kind != Kind::Cdata) {
                // The character goes straight to out, past the whitespace rules below: "&#10;" in
                // an attribute value stays a line feed, while a literal line feed becomes a space.
                reference(&out);
            } else if (c == '\r') {
                out += attribute ? ' ' : '\n';
                ++m_p;
                // CR LF counts as one line end, so "a\r\nb" becomes "a\nb", or "a b" in an
                // attribute value.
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
        // Taken before the move below, which may leave text empty.
        const auto size = uint32_t(text.size()); // never more than the bytes it came from
        m_doc.m_decoded.push_back(std::move(text));
        return {uint32_t(m_doc.m_decoded.size() - 1), size, 1};
    }

    void startTag() {
        ++m_p; // '<'
        // Counts the open ancestors, so 1000 levels pass and an element on level 1001 is refused,
        // even a self-closing one.
        if (m_open.size() >= size_t(XmlDocument::kMaxNesting)) {
            fail("elements nested too deeply");
        }
        // Nodes are appended in document order, so an element's first child always has the index
        // after its own. XmlElement::firstChild() and the cousin lookup below depend on this.
        const uint32_t index = m_doc.m_nodes.size();
        XmlDocument::Node& node = m_doc.m_nodes.append();
        // Must come before the parent's lastChild and cousin move on, since the guess is read from
        // them.
        node.name = elementName();
        node.parent = m_open.empty() ? XmlDocument::kNone : m_open.back().index;
        node.next = XmlDocument::kNone;
        // An element's attributes are all appended before any child starts, so they lie together
        // and a first index and a count describe them.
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
                    // The previous sibling's first child, by the index rule above.
                    cousin = &m_doc.m_nodes[parent.lastChildIndex + 1];
                }
            } else {
                parent.node->hasChildren = true;
                // Drops text seen before the first child, usually indentation; addText() ignores
                // what follows. In <a>x<b/>y</a>, a has no text.
                parent.node->text = {};
            }
            parent.lastChild = &node;
            parent.lastChildIndex = index;
            // Moves one cousin along for each child. When the previous sibling had fewer children
            // this becomes null, and elementName() falls back to lastChild.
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
                // May move the entries of m_open, so no reference to one is held across this line.
                m_open.push_back({index, &node, nullptr, XmlDocument::kNone, cousin});
                return;
            }
            if (*m_p == '/') {
                if (m_end - m_p < 2 || m_p[1] != '>') {
                    fail("a '/' inside a start tag");
                }
                m_p += 2;
                // A self-closing element is never pushed, so no end tag is expected for it.
                return;
            }
            // No whitespace was skipped and the tag did not end, as in a="1"b="2".
            if (m_p == before) {
                fail("attributes without space between them");
            }
            // Nearly every element of a large message has the same attribute ("xsi:type").
            const XmlDocument::Name attributeName = nameLike(m_lastAttributeName);
            // Kept across elements, so the guess is the last attribute read anywhere in the
            // message.
            m_lastAttributeName = attributeName;
            skipSpace();
            if (m_p == m_end || *m_p != '=') {
                fail("an attribute without a value");
            }
            ++m_p;
            skipSpace();
            // Checked before the increment, which would otherwise wrap the 16-bit count to 0.
            if (node.attributeCount == UINT16_MAX) {
                fail("too many attributes on one element");
            }
            XmlDocument::Attribute& attribute = m_doc.m_attributes.append();
            attribute.name = attributeName;
            attribute.value = attributeValue();
            ++node.attributeCount;
            // Index 0 is the root, whose own declarations do not count as nested.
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
        // Stays true while the value can be a view of the message bytes as they stand.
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
        // The prefix must match as written. The byte after the name is checked too, so "</items>"
        // does not close "item".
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
        // Besides text after a child, this skips an empty CDATA section.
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
        // The joined string gets a new entry; an earlier decoded piece stays in m_decoded, though
        // this node no longer refers to it.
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
                // Checked here even if addText() then drops the text, so a bad reference beside
                // child elements is still an error.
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
        // Anything else after '<' is taken as a start tag, and name() refuses it if no name can
        // start there.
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
                // Back over the "]]>" that skipPast() has just passed.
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
    // The open elements from the root inwards, the innermost last.
    std::vector<Open> m_open;
    XmlDocument::Name m_lastAttributeName{0, 0, 0};
};

// m_xml is declared before m_bytes and so is set first; constData() does not detach, so the bytes
// stay shared with the caller's array.
XmlDocument::XmlDocument(const QByteArray& xml) : m_xml(xml), m_bytes(m_xml.constData()) {
    if (xml.size() > qsizetype(INT32_MAX)) { // offsets and sizes are 31 bits
        throw ESOAPDomConvertError(QStringLiteral("The SOAP message is too large"));
    }
    // Either completes the arrays or throws out of the constructor, so a half-read document never
    // exists.
    XmlParser(*this, m_bytes, m_bytes + m_xml.size()).parse();
}

} // namespace kv::soap

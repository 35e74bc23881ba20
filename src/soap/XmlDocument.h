#pragma once

#include "soap/SoapErrors.h"

#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::soap {

class XmlElement;
class XmlAttribute;

// memcmp for the short names and type texts of a message, without a call: a few wide
// compares, the last of them overlapping the one before.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    const auto wide = [](const char* p, auto word) {
        std::memcpy(&word, p, sizeof word);
        return word;
    };
#if defined(__SSE2__)
    // Whole start tags are compared too: sixteen bytes at a time.
    if (n >= 16) {
        const auto differ = [](const char* x, const char* y) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(u, v)) != 0xFFFF;
        };
        for (; n > 16; a += 16, b += 16, n -= 16) {
            if (differ(a, b)) {
                return false;
            }
        }
        return !differ(a + n - 16, b + n - 16);
    }
#endif
    if (n >= 8) {
        for (; n > 8; a += 8, b += 8, n -= 8) {
            if (wide(a, uint64_t()) != wide(b, uint64_t())) {
                return false;
            }
        }
        return wide(a + n - 8, uint64_t()) == wide(b + n - 8, uint64_t());
    }
    if (n >= 4) {
        return wide(a, uint32_t()) == wide(b, uint32_t()) &&
               wide(a + n - 4, uint32_t()) == wide(b + n - 4, uint32_t());
    }
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

inline bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

// An append-only array in blocks of 64 KB. Blocks this small come from the heap and are
// reused by the next message, where one vector of a large message's size would be mapped
// afresh and fault in every page each time.
template <typename T> class BlockArray {
public:
    static constexpr uint32_t kShift = 16 - std::bit_width(sizeof(T) - 1);
    static constexpr uint32_t kBlock = 1u << kShift;

    uint32_t size() const { return m_size; }
    T& operator[](uint32_t i) { return m_blocks[i >> kShift][i & (kBlock - 1)]; }
    const T& operator[](uint32_t i) const { return m_blocks[i >> kShift][i & (kBlock - 1)]; }
    // A new element, its fields unset, which keeps its address. Filling the fields in place
    // spares the copy of a temporary, whose narrow stores the copy's wide loads wait for.
    T& append() {
        if ((m_size & (kBlock - 1)) == 0) {
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        }
        return m_blocks.back()[m_size++ & (kBlock - 1)];
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    uint32_t m_size = 0;
};

// A parsed XML message, read-only: elements and attributes as flat arrays of spans over the
// message bytes, built in one pass. Text and attribute values are views of the bytes; only
// those holding references, CDATA pieces or carriage returns are decoded into a copy.
//
// Document type declarations are refused, so no entity is ever expanded. Throws
// ESOAPDomConvertError for anything that is not well-formed.
class XmlDocument {
public:
    // Nesting deeper than this is refused while parsing.
    static constexpr int kMaxNesting = 1000;

    explicit XmlDocument(const QByteArray& xml);
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    XmlElement root() const;
    // The message's size in bytes.
    qsizetype size() const { return m_xml.size(); }
    // Whether an element other than the root declares a namespace.
    bool hasNestedDeclarations() const { return m_nestedDeclarations; }

private:
    friend class XmlElement;
    friend class XmlAttribute;
    friend class XmlParser;

    static constexpr uint32_t kNone = UINT32_MAX;

    // A qualified name: prefixEnd is one past the colon, 0 without a prefix.
    struct Name {
        uint32_t at;
        uint16_t size;
        uint16_t prefixEnd;
    };
    // Bytes of the message, or (decoded) the string m_decoded[at]; size bytes either way.
    // Trivial like every record here, so that a new block is not written before its use.
    struct Text {
        uint32_t at;
        uint32_t size : 31;
        uint32_t decoded : 1;
    };
    // Kept small: a large message holds a million of them.
    struct Node {
        Name name;
        uint32_t parent;
        uint32_t next; // next sibling element, or kNone
        uint32_t firstAttribute;
        uint16_t attributeCount;
        bool hasChildren;
        Text text; // character data of an element without children
    };
    struct Attribute {
        Name name;
        Text value;
    };

    std::string_view view(const Name& name) const { return {m_bytes + name.at, name.size}; }
    std::string_view view(const Text& text) const {
        return text.decoded ? std::string_view(m_decoded[text.at])
                            : std::string_view(m_bytes + text.at, text.size);
    }

    QByteArray m_xml; // shared, never copied
    const char* m_bytes = nullptr;
    BlockArray<Node> m_nodes;
    BlockArray<Attribute> m_attributes;
    std::deque<std::string> m_decoded; // stable addresses
    bool m_nestedDeclarations = false;
};

// An attribute, or null.
class XmlAttribute {
public:
    XmlAttribute() = default;
    explicit operator bool() const { return m_doc != nullptr; }

    std::string_view name() const { return m_doc->view(record().name); }
    std::string_view prefix() const {
        const auto& n = record().name;
        return n.prefixEnd == 0 ? std::string_view() : name().substr(0, n.prefixEnd - 1u);
    }
    std::string_view localName() const { return name().substr(record().name.prefixEnd); }
    std::string_view value() const { return m_doc->view(record().value); }

private:
    friend class XmlElement;
    XmlAttribute(const XmlDocument* doc, uint32_t index)
        : m_doc(doc), m_record(&doc->m_attributes[index]) {}
    const XmlDocument::Attribute& record() const { return *m_record; }

    const XmlDocument* m_doc = nullptr;
    const XmlDocument::Attribute* m_record = nullptr;
};

// An element, or null. Children are elements only; text is the element's character data.
class XmlElement {
public:
    XmlElement() = default;
    explicit operator bool() const { return m_doc != nullptr; }
    bool operator==(const XmlElement& other) const {
        return m_doc == other.m_doc && m_index == other.m_index;
    }

    // Identifies the element within its document.
    uint32_t index() const { return m_index; }

    std::string_view name() const { return m_doc->view(node().name); }
    std::string_view prefix() const {
        const auto& n = node().name;
        return n.prefixEnd == 0 ? std::string_view() : name().substr(0, n.prefixEnd - 1u);
    }
    std::string_view localName() const { return name().substr(node().name.prefixEnd); }

    XmlElement parent() const { return at(node().parent); }
    bool hasChildren() const { return node().hasChildren; }
    XmlElement firstChild() const { return node().hasChildren ? at(m_index + 1) : XmlElement(); }
    XmlElement nextSibling() const { return at(node().next); }
    // The first child element named name (qualified, as written).
    XmlElement child(std::string_view name) const {
        for (XmlElement c = firstChild(); c; c = c.nextSibling()) {
            if (sameText(c.name(), name)) {
                return c;
            }
        }
        return {};
    }

    uint32_t attributeCount() const { return node().attributeCount; }
    XmlAttribute attribute(uint32_t i) const { return {m_doc, node().firstAttribute + i}; }
    // The attribute named name (qualified, as written), or null.
    XmlAttribute attribute(std::string_view name) const {
        const uint32_t count = node().attributeCount;
        for (uint32_t i = 0; i < count; ++i) {
            const XmlAttribute a = attribute(i);
            if (sameText(a.name(), name)) {
                return a;
            }
        }
        return {};
    }

    // The character data of an element without child elements (empty for one with children).
    std::string_view text() const { return m_doc->view(node().text); }
    // text().size(), without finding the text.
    uint32_t textSize() const { return node().text.size; }

private:
    friend class XmlDocument;
    XmlElement(const XmlDocument* doc, uint32_t index)
        : m_doc(doc), m_node(&doc->m_nodes[index]), m_index(index) {}
    XmlElement at(uint32_t index) const {
        return index == XmlDocument::kNone ? XmlElement() : XmlElement(m_doc, index);
    }
    const XmlDocument::Node& node() const { return *m_node; }

    // The node itself, so that reading a field is one load, not a walk through the blocks.
    const XmlDocument* m_doc = nullptr;
    const XmlDocument::Node* m_node = nullptr;
    uint32_t m_index = 0;
};

inline XmlElement XmlDocument::root() const {
    return {this, 0};
}

} // namespace kv::soap

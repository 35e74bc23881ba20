#pragma once

#include "soap/SoapCodec.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::soap {

// Decodes the values a caller names straight from a message's bytes while it checks them, in
// one pass and without a document. Multi-reference values are filled in where they come: a
// reference leaves its address behind until the element it names arrives.
//
// It takes what SOAP stacks write: namespaces declared on the envelope, values referred to
// forwards and once. Anything else (a Header, a fault, a comment in the envelope, a shared or
// backward reference, every error) it leaves to the document reader, which answers exactly as
// it always has: decode() then hands nothing over and returns false.
class ValueStream {
public:
    // Fills wants from xml and hands them over; false when the document reader must read it.
    // values and decodedBytes are the counts the document reader keeps, as they would be.
    static bool decode(const QByteArray& xml, std::span<const Want> wants, qsizetype& values,
                       qsizetype& decodedBytes);

    // For types, while their value element is open:
    // Its text, up to and past its end tag; an element inside leaves the message.
    std::string_view text();
    // Opens its next child element; false past its end tag.
    bool nextChild();
    // The local name of the child nextChild() opened.
    std::string_view childName() const { return m_childLocal; }
    // Reads the child nextChild() opened into value as a value of type.
    void readValue(const Type& type, void* value);
    // Passes over the child nextChild() opened.
    void skip();
    // The length an array element declares (its arrayType), within what the message can hold.
    size_t declaredLength() const { return m_declaredLength; }
    // References met so far: an array whose items may hold some must not move them.
    size_t references() const { return m_references; }
    // A string seen lately: short texts repeat in large messages (company, customer and order
    // numbers, states, quantities), and a shared copy spares an allocation for each.
    static constexpr size_t kRecentSize = 32;
    struct alignas(64) RecentString {
        char bytes[kRecentSize]{}; // a copy: the text it was made of may be far back, out of cache
        size_t size = 0;
        QString value;
    };
    // The two places of a short text's string, by the hash of its bytes (xmlscan::digest); the
    // first holds it when the same bytes came lately.
    RecentString* recentStrings(uint64_t hash) {
        return &m_recentStrings[(hash >> m_recentShift) & ~uint64_t(1)];
    }
    // Leaves the message to the document reader.
    [[noreturn]] void bail() const;

private:
    struct Attribute {
        std::string_view name;
        std::string_view value;
        bool plain; // the value stands as written: no reference, no whitespace to normalise
    };
    // A qualified name and where its local part starts. Sixteen bytes, returned in registers:
    // through memory, its narrow stores stalled the wide loads that read it back.
    struct Name {
        const char* at = nullptr;
        uint32_t size = 0;
        uint32_t localAt = 0;

        std::string_view qualified() const { return {at, size}; }
    };
    struct Open {
        // Built in place: a temporary's narrow stores stalled the wide loads of its copy.
        Open(std::string_view n, bool e) : name(n), empty(e) {}

        std::string_view name;
        uint32_t children = 0; // so far
        bool empty;            // written as <name/>
        bool hadChild = false; // an element came inside
        bool textSeen = false; // text came before any element
    };
    // A start tag seen before, parsed.
    struct Cousin {
        Name name;
        std::string_view tag; // from the name to past its '>'
        bool empty = false;
        std::vector<Attribute> attributes;
    };
    // Where a reference's value goes once the element it names arrives.
    struct Slot {
        const Type* type = nullptr;
        void* value = nullptr;
        int depth = 0;
        bool seen = false; // the element with this id came
    };

    ValueStream(const char* begin, const char* end);
    bool run(std::span<const Want> wants, std::span<void*> fresh, std::span<bool> found);

    void misc(bool beforeRoot);
    void skipPast(std::string_view terminator);
    Name name();
    // A name likely to be guess, one seen before: a compare in place of a scan when it is.
    Name nameLike(const Name& guess);
    void openTag();
    void parseTag(Name element, bool root);
    void remember(Cousin& cousin);
    // Text up to the next markup; true when it holds anything.
    bool scanText();
    const char* reference(const char* p, std::string* out) const;
    void endTag();
    const Attribute* attribute(std::string_view name) const;
    std::string_view namespaceOf(std::string_view prefix) const;
    bool inEnvelopeNs(std::string_view qualified, std::string_view local) const;
    bool accepted(const Type& type, std::string_view typeText);
    bool acceptedOnce(const Type& type, std::string_view typeText);
    void value(const Type& type, const Attribute* xsiType, void* value);
    Slot& slot(std::string_view id);
    void body(std::span<const Want> wants, std::span<void*> fresh, std::span<bool> found);

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::vector<Open> m_open;
    std::unique_ptr<RecentString[]> m_recentStrings;
    int m_recentShift = 0;
    // Per depth, the start tags of the last element's children there: the likely tags of the
    // next one's, as records of one type follow each other.
    std::vector<std::vector<Cousin>> m_cousins;
    Name m_lastElement;
    std::span<const Attribute> m_tagAttributes; // of the last start tag
    Name m_lastAttribute;
    std::vector<Attribute> m_attributes; // of the last start tag parsed
    std::string_view m_childLocal;
    bool m_textPlain = true;
    const char* m_textStart = nullptr;
    std::string m_decoded;
    std::vector<std::pair<std::string_view, std::string_view>> m_namespaces;
    std::string m_xsiType;
    std::string m_xsiNil;
    std::vector<std::pair<std::string_view, const Type*>> m_acceptedTypes;
    std::pair<std::string_view, const Type*> m_lastAccepted{{}, nullptr};
    std::vector<Slot> m_numbered;
    std::unordered_map<std::string_view, Slot> m_named;
    size_t m_references = 0;
    size_t m_unresolved = 0;
    size_t m_declaredLength = 0;
    int m_depth = 0;
    qsizetype m_values = 0;
    qsizetype m_maxValues = 0;
    qsizetype m_decodedBytes = 0;
    qsizetype m_maxDecodedBytes = 0;
};

} // namespace kv::soap

/*
 * Checks the XML reader on messages written out in the tests: how text, names and attributes are
 * decoded, how the tree is walked, and how malformed input is refused. Each test parses its own
 * bytes into an XmlDocument, takes the root and moves on with firstChild and nextSibling; an
 * element that tests false ends the walk. Errors come out of the constructor as
 * ESOAPDomConvertError, so a document that exists has been parsed completely. Decoding and refusal
 * cases run both bare and with trailing spaces, to cover the reader's behaviour near the end of
 * its input.
 */
#include "soap/SoapCodec.h"
#include "soap/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::soap {
namespace {

// The text is copied into a std::string because the document is destroyed on return.
std::string textOfRoot(const QByteArray& xml) {
    XmlDocument doc(xml);
    return std::string(doc.root().text());
}

// Each case alone, and followed by enough space that the scanners read it in wide chunks.
const char* const kPaddings[] = {"", "                                        "};

TEST(XmlDocument, DecodesTextAsXmlDefinesIt) {
    struct Case {
        const char* xml;
        std::string text;
    };
    // Raw "\r\n" and a lone "\r" each become one "\n", but a carriage return written as &#13;
    // stays. CDATA keeps "&amp;" as five characters, though its line ends are still normalised.
    // Comments and processing instructions vanish without splitting the text around them, so "x",
    // "y" and "z" parts join up as "xy" where only the instruction holds the "z".
    const Case cases[] = {
        {"<a>plain</a>", "plain"},
        {"<a>&lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#x1F600;</a>", "<>&'\" AB\xF0\x9F\x98\x80"},
        {"<a>l1\r\nl2\rl3&#13;</a>", "l1\nl2\nl3\r"},
        {"<a>1<![CDATA[<&amp;>\r\n]]>2</a>", "1<&amp;>\n2"},
        {"<a>x<!-- a <comment> -->y<?pi z?></a>", "xy"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<a>  </a>\n<?after?> ", "  "},
        {"<a></a >", ""},
        {"<a>text<b/>more</a>", ""}, // an element with children holds no simple value
        {"<a>a text longer than one chunk &amp; then more than one chunk again\r\n</a>",
         "a text longer than one chunk & then more than one chunk again\n"},
        {"<Long-name.with:parts_0123456789\xC3\xA9\xC3\xA9\xC3\xA9/>", ""},
    };
    for (const Case& c : cases) {
        for (const char* padding : kPaddings) {
            SCOPED_TRACE(c.xml);
            // White space after the root is allowed and belongs to no element, so the expected
            // text is the same with and without the padding.
            EXPECT_EQ(textOfRoot(QByteArray(c.xml) + padding), c.text);
        }
    }
    // The name and the value are both long, and the name ends in a two-byte character. The prefix
    // runs up to the colon, and the raw tab in the value becomes a space.
    XmlDocument named(QByteArray("<Long-name.with:parts_0123456789\xC3\xA9 "
                                 "value='a value longer than a chunk\twith a tab'/>") +
                      kPaddings[1]);
    EXPECT_EQ(named.root().name(), "Long-name.with:parts_0123456789\xC3\xA9");
    EXPECT_EQ(named.root().prefix(), "Long-name.with");
    EXPECT_EQ(named.root().attribute("value").value(), "a value longer than a chunk with a tab");
}

TEST(XmlDocument, KeepsTheTreeNamesAndAttributes) {
    XmlDocument doc(
        QByteArray("<p:root xmlns:p=\"urn:p\">"
                   "<first a='x\"y' b=\"1&amp;2\t3&#9;4\"><inner/></first>\n"
                   "<second ab=\"1\" abc=\"2\" ab:c=\"3\"/><p:third>t</p:third></p:root>"));
    // The declaration on the root does not count as nested; one on a child does, as the last check
    // of this test shows.
    EXPECT_FALSE(doc.hasNestedDeclarations());
    const XmlElement root = doc.root();
    EXPECT_EQ(root.name(), "p:root");
    EXPECT_EQ(root.prefix(), "p");
    EXPECT_EQ(root.localName(), "root");
    EXPECT_EQ(root.attribute("xmlns:p").value(), "urn:p");

    const XmlElement first = root.firstChild();
    EXPECT_EQ(first.prefix(), "");
    EXPECT_EQ(first.attribute("a").value(), "x\"y");
    // A tab written as &#9; survives, while the raw one is normalised, so the two kinds must be
    // told apart during decoding.
    EXPECT_EQ(first.attribute("b").value(), "1&2 3\t4") << "raw tabs become spaces";
    EXPECT_FALSE(first.attribute("c"));
    EXPECT_EQ(first.firstChild().name(), "inner");
    EXPECT_FALSE(first.firstChild().firstChild());
    EXPECT_EQ(first.firstChild().parent(), first);

    // The line break between the two elements yields no node of its own, so the next sibling is
    // the next element.
    const XmlElement second = first.nextSibling();
    EXPECT_EQ(second.name(), "second");
    EXPECT_EQ(second.attributeCount(), 3u);
    // The three names begin with the same letters. A lookup that compared only the length of the
    // shorter name would return the wrong value.
    EXPECT_EQ(second.attribute("ab").value(), "1");
    EXPECT_EQ(second.attribute("abc").value(), "2") << "a longer name after a shorter one";
    EXPECT_EQ(second.attribute("ab:c").value(), "3");
    EXPECT_EQ(second.attribute(2).prefix(), "ab");
    EXPECT_EQ(second.nextSibling().localName(), "third");
    EXPECT_EQ(second.nextSibling().text(), "t");
    EXPECT_FALSE(second.nextSibling().nextSibling());
    // child() takes the name with its prefix and gives the same element as the walk does, not a
    // copy that compares unequal.
    EXPECT_EQ(root.child("p:third"), second.nextSibling());

    EXPECT_TRUE(XmlDocument(QByteArray("<a><b xmlns='urn:b'/></a>")).hasNestedDeclarations());
}

TEST(XmlDocument, NamesRepeatedOrNotAreReadAsWritten) {
    // Records of one type repeat their names; these differ in places, lengths and prefixes.
    XmlDocument doc(QByteArray("<l><r><a/><bb/><p:c/></r><r><a/><bbb/><p:c/><d/></r>"
                               "<r><bb/><a/></r><r><a/><bb/><p:cd/></r><rr><a/></rr></l>"));
    std::string seen;
    for (XmlElement record = doc.root().firstChild(); record; record = record.nextSibling()) {
        // Each record is printed as its name and then its fields with their prefixes in brackets,
        // so one comparison covers order, names and prefixes. The second record has "bbb" where
        // the first had "bb": a name assumed from the record before would show up here.
        seen += std::string(record.name()) + "(";
        for (XmlElement field = record.firstChild(); field; field = field.nextSibling()) {
            seen += std::string(field.name()) + "[" + std::string(field.prefix()) + "] ";
        }
        seen += ")";
    }
    EXPECT_EQ(seen, "r(a[] bb[] p:c[p] )r(a[] bbb[] p:c[p] d[] )r(bb[] a[] )"
                    "r(a[] bb[] p:cd[p] )rr(a[] )");
}

// The byte compare of names and whole start tags: equal, or different in any one byte, at
// every length around its word sizes.
TEST(XmlDocument, SameBytesTellsEveryDifference) {
    for (size_t n = 0; n <= 48; ++n) {
        const std::string a(n, 'a');
        // The copy puts equal bytes at another address, so equality must come from the contents.
        // Length 0 counts as equal.
        EXPECT_TRUE(sameBytes(a.data(), std::string(a).data(), n)) << n;
        for (size_t at = 0; at < n; ++at) {
            // 'b' differs from 'a' only in the two lowest bits, while 0xC3 also differs in the top
            // bit, so both ends of a byte are covered.
            for (const char c : {'b', '\xC3'}) {
                std::string b = a;
                b[at] = c;
                EXPECT_FALSE(sameBytes(a.data(), b.data(), n)) << n << " at " << at;
            }
        }
    }
}

// depth elements, each the only child of the one before: well-formed at any depth.
std::string nested(int depth) {
    // For example, a depth of 2 gives "<a><a></a></a>", and 0 gives an empty string.
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    return xml;
}

TEST(XmlDocument, NestingUpToTheLimitIsRead) {
    XmlDocument doc(QByteArray::fromStdString(nested(XmlDocument::kMaxNesting)));
    int depth = 0;
    for (XmlElement n = doc.root(); n; n = n.firstChild()) {
        ++depth;
    }
    // The limit itself is still accepted; the refusal test below uses one level more.
    EXPECT_EQ(depth, XmlDocument::kMaxNesting);
}

TEST(XmlDocument, RefusesWhatIsNotWellFormed) {
    struct Case {
        // A std::string, because one case holds a NUL: "<a>", the NUL and "</a>" make 8 bytes, and
        // a plain C string would stop after 3.
        std::string xml;
        const char* messagePart;
    };
    const std::string deep = nested(XmlDocument::kMaxNesting + 1);
    // Some refusals are reported by where the reader stumbles. The byte 0x01 ends the long name,
    // so the complaint is about attributes without space. The DOCTYPE is refused itself, so its
    // entity never gets defined or expanded.
    const Case cases[] = {
        {"", "no root element"},
        {"  <!-- only -->", "no root element"},
        {"<a>", "ends inside an element"},
        {"<a><b></a>", "does not match"},
        {"<ab></a>", "does not match"},
        {"<a></ab>", "does not match"},
        {"<a b=1/>", "without quotes"},
        {"<a b/>", "without a value"},
        {"<a b='<'/>", "'<' inside an attribute value"},
        {"<a b='a value longer than one chunk <'/>", "'<' inside an attribute value"},
        {"<a>a text longer than one chunk &nbsp;</a>", "unknown entity reference"},
        {"<a-name-longer-than-a-chunk\x01/>", "attributes without space"},
        {"<a b=\"1\"c=\"2\"/>", "without space"},
        {"<a b='x/>", "unterminated attribute value"},
        {"<a", "unterminated start tag"},
        {"<a/ >", "'/' inside a start tag"},
        {"<1a/>", "invalid name"},
        {"<a>&unknown;</a>", "unknown entity reference"},
        {"<a>AT&T</a>", "unknown entity reference"},
        {"<a b='&#0;'/>", "malformed character reference"},
        {"<a>&#xD800;</a>", "malformed character reference"},
        {"<a>&#12</a>", "malformed character reference"},
        {"<a>&#x;</a>", "malformed character reference"},
        {"<a>&#99999999999;</a>", "malformed character reference"},
        {std::string("<a>\0</a>", 8), "NUL character"},
        {"<a/><b/>", "second root element"},
        {"<a/>text", "text after the root element"},
        {"text<a/>", "text before the root element"},
        {"<a><!-- never closed</a>", "unterminated comment"},
        {"<a><![CDATA[never closed</a>", "unterminated CDATA section"},
        {"<?xml version='1.0'", "unterminated processing instruction"},
        {"<a><!ELEMENT a ANY></a>", "declaration inside an element"},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "document type declaration"},
        {deep, "nested too deeply"},
    };
    for (const Case& c : cases) {
        for (const char* padding : kPaddings) {
            // The trace is cut to 60 bytes, since the deeply nested case would otherwise flood the
            // output.
            SCOPED_TRACE(c.xml.substr(0, 60));
            try {
                XmlDocument doc(QByteArray(c.xml.data(), qsizetype(c.xml.size())) + padding);
                ADD_FAILURE() << "accepted";
            } catch (const ESOAPDomConvertError& e) {
                EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.messagePart))) << e.what();
            }
        }
    }
    try {
        // The position counts from 0 and points at the name in the end tag: "<a><b>" takes bytes 0
        // to 5, "</" takes 6 and 7, and "c" is byte 8.
        XmlDocument doc(QByteArray("<a><b></c></a>"));
        ADD_FAILURE() << "accepted";
    } catch (const ESOAPDomConvertError& e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("at byte 8"))) << e.what();
    }
}

} // namespace
} // namespace kv::soap

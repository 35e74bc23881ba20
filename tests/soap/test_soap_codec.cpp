/*
 * Checks the SOAP codec from several sides: what a Writer produces is read back by a Reader or
 * inspected with pugixml, and stored or hand-built messages are fed to the Reader. A Writer gets
 * its header and parameters first, toBytes() gives the message, and a Reader made from these bytes
 * hands out values by name and C++ type. Refusals can come from writing, from constructing the
 * Reader or from asking it for a value, so the try blocks are placed accordingly. Tree, a type of
 * the test's own, is registered with the codec to reach the depth limit.
 */
#include "soap/KVSoapContract.h"
#include "support/QtPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp> // another parser's view of what the writer wrote

namespace kv::soap {
namespace {

QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(KVEBIZ_TEST_DATA "/soap/") + QString::fromLatin1(name));
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. A missing file is
    // reported by name, and readAll() on the unopened file gives the caller an empty message.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TKVSessionInfo sampleSession() {
    TKVSessionInfo s;
    s.UserName = QStringLiteral("jan");
    s.Pwd = QStringLiteral("p<&>\"'");
    s.SessionID = QStringLiteral("0123abcd");
    s.UserID = 17;
    s.DataPrivilege = -1;
    s.custNo = QString(); // empty, still sent
    s.Language = QStringLiteral("NL");
    s.CompanyName = QStringLiteral("Bloemen & Zn ✿");
    s.CustomerGroup = 2147483647;
    // XML parsers turn a raw CR LF or CR into LF, so this text survives only when each CR is
    // written as a character reference.
    s.Fax = QStringLiteral("line\r\nbreaks\rkept");
    return s;
}

TKVMAIOrder sampleOrder() {
    TKVMAIOrder o;
    o.OrderNo = QStringLiteral("1001");
    o.OrderDate = QStringLiteral("2026-12-15");
    TKVMAIOrderLine line;
    line.ArticleNumber = QStringLiteral("A-1");
    line.OrderedQty = QStringLiteral("5");
    // The second line and the second text are empty. They must keep their place in the arrays and
    // not be dropped.
    o.Lines = {line, TKVMAIOrderLine()};
    o.OrderLines = {QStringLiteral("ORDER;1001"), QString()};
    return o;
}

bool sameSession(const TKVSessionInfo& a, const TKVSessionInfo& b) {
    // Compares the ten fields that sampleSession() sets. A field added there has to be added here
    // as well, or its loss goes unnoticed.
    return a.UserName == b.UserName && a.Pwd == b.Pwd && a.SessionID == b.SessionID &&
           a.UserID == b.UserID && a.DataPrivilege == b.DataPrivilege && a.custNo == b.custNo &&
           a.Language == b.Language && a.CompanyName == b.CompanyName &&
           a.CustomerGroup == b.CustomerGroup && a.Fax == b.Fax;
}

TEST(SoapCodec, EveryContractTypeSurvivesTheRoundTrip) {
    Writer w(kServiceNs, QStringLiteral("postEDIOrderResponse"));
    w.header(kSessionHeader, kHeaderNs, sampleSession());
    w.param("confHeaders", TKVMAIOrderArray{sampleOrder(), TKVMAIOrder()});
    w.param("confDetails", TKVMAIOrderLineArray());
    w.param("list", QStringList{QStringLiteral("a"), QString(), QStringLiteral(" spaced ")});
    TKVDirectMessage message;
    message.SenderID = 3;
    // Msg and Attachments are variants, so the field alone does not say whether a string or a
    // number is coming, and the message has to.
    message.Msg = QStringLiteral("hallo");
    message.Attachments = 12;
    message.TimeSent = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 1, 250), Qt::UTC);
    w.param("messages", TKVDirectMessageArray{message});
    TKVRetourRequest retour;
    retour.UntilDate = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    w.param("retour", retour);
    w.param("flag", false);
    w.param("number", -42);

    Reader r(w.toBytes());
    EXPECT_EQ(r.operation(), QStringLiteral("postEDIOrderResponse"));
    EXPECT_EQ(r.operationNamespace(), QString::fromLatin1(kServiceNs));
    const std::optional<TKVSessionInfo> header = r.header<TKVSessionInfo>(kSessionHeader);
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(sameSession(*header, sampleSession()));

    const auto orders = r.get<TKVMAIOrderArray>("confHeaders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].OrderNo, QStringLiteral("1001"));
    ASSERT_EQ(orders[0].Lines.size(), 2u);
    EXPECT_EQ(orders[0].Lines[0].OrderedQty, QStringLiteral("5"));
    EXPECT_EQ(orders[0].OrderLines, sampleOrder().OrderLines);
    EXPECT_TRUE(orders[1].Lines.empty());
    EXPECT_TRUE(r.get<TKVMAIOrderLineArray>("confDetails").empty());
    EXPECT_EQ(r.get<QStringList>("list"),
              QStringList({QStringLiteral("a"), QString(), QStringLiteral(" spaced ")}));
    const auto messages = r.get<TKVDirectMessageArray>("messages");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Msg, QVariant(QStringLiteral("hallo")));
    EXPECT_EQ(messages[0].Attachments, QVariant(12));
    EXPECT_EQ(messages[0].TimeSent, message.TimeSent);
    const auto readRetour = r.get<TKVRetourRequest>("retour");
    // An unset date may come back as no value or as an invalid QDateTime. Just a valid one would
    // be wrong.
    EXPECT_FALSE(readRetour.FromDate.has_value() && readRetour.FromDate->isValid());
    EXPECT_EQ(readRetour.UntilDate, retour.UntilDate);
    EXPECT_FALSE(r.get<bool>("flag"));
    EXPECT_EQ(r.get<int>("number"), -42);
    EXPECT_FALSE(r.has("missing"));
    EXPECT_EQ(r.getOr("missing", 7), 7);
}

TEST(SoapCodec, CallsHaveTheRpcEncodedShape) {
    Writer w(kServiceNs, QStringLiteral("getMAIOrder"));
    w.header(kSessionHeader, kHeaderNs, sampleSession());
    w.param("aCompanyNumber", QStringLiteral("C1"));
    w.param("aCust", QStringLiteral("000123"));
    w.param("aOrderNo", QStringLiteral("1001"));
    w.param("request", TKVPriCatRequest());
    const QByteArray xml = w.toBytes();

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.constData(), size_t(xml.size())));
    const pugi::xml_node envelope = doc.document_element();
    const pugi::xml_node header = envelope.child("SOAP-ENV:Header");
    const pugi::xml_node session = header.first_child();
    // The writer chooses the prefixes, so the test finds the declaration by its namespace and cuts
    // the six characters of "xmlns:" off its name: "xmlns:p" gives "p".
    const std::string headerPrefix = std::string(envelope
                                                     .find_attribute([](pugi::xml_attribute a) {
                                                         return std::string(a.value()) == kHeaderNs;
                                                     })
                                                     .name())
                                         .substr(6); // after "xmlns:"
    EXPECT_EQ(std::string(session.name()), headerPrefix + ":TKVSessionInfo");
    EXPECT_EQ(std::distance(session.begin(), session.end()), 21) << "every field, custNo too";
    EXPECT_TRUE(session.child("custNo")) << "empty custNo is still sent";

    const pugi::xml_node call = envelope.child("SOAP-ENV:Body").first_child();
    EXPECT_EQ(localName(call.name()), "getMAIOrder");
    std::vector<std::string> names;
    for (pugi::xml_node p : call.children()) {
        names.emplace_back(p.name());
        // The request is an object and has a reference in place of a string type, so it is left
        // out here and followed below.
        if (names.back() != "request") {
            EXPECT_STREQ(p.attribute("xsi:type").value(), "xsd:string");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"aCompanyNumber", "aCust", "aOrderNo", "request"}));
    // Objects travel as multi-reference elements of the body.
    const std::string href = call.child("request").attribute("href").value();
    ASSERT_EQ(href.front(), '#');
    // The search covers direct children of the body, so the object has to stand beside the call
    // and not inside it.
    const pugi::xml_node object =
        envelope.child("SOAP-ENV:Body").find_child_by_attribute("id", href.substr(1).c_str());
    EXPECT_EQ(localName(object.name()), "TKVPriCatRequest");
    EXPECT_STREQ(object.child("DoVerify").attribute("xsi:type").value(), "xsd:boolean");
    EXPECT_EQ(soapAction("getMAIOrder"),
              QByteArray("urn:KVSoapServiceIntf-IKVSoapService#getMAIOrder"));
}

TEST(SoapCodec, ReadsAnotherStacksStyleAndBothOrderDeclarations) {
    const QByteArray xml = fixture("foreign-style-order-headers.xml");
    Reader r(xml);
    EXPECT_EQ(r.operation(), QStringLiteral("GetMAIOrderHeadersResponse"));
    const auto header = r.header<TKVSessionInfo>(kSessionHeader);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->SessionID, QStringLiteral("abc"));
    EXPECT_EQ(header->UserID, 42);

    const auto orders = r.get<TKVMAIOrderArray>("return");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].OrderNo, QStringLiteral("1001"));
    ASSERT_EQ(orders[0].Lines.size(), 2u);
    EXPECT_EQ(orders[0].Lines[1].ArticleNumber, QStringLiteral("A-2"));
    EXPECT_EQ(orders[0].Lines[1].OrderedQty, QString());
    EXPECT_EQ(orders[0].OrderLines[1], QStringLiteral("zweite Zeile äöü"));

    // The same bytes are read again as the other order type. The second line has an empty
    // quantity: the first type keeps it as an empty string, this one makes it "0".
    Reader again(xml);
    const auto extended = again.get<std::vector<remotables::TKVMAIOrder>>("return");
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].EAN_deliv, QStringLiteral("8712345678906"));
    EXPECT_EQ(extended[0].Lines[0].OrderedQty, QStringLiteral("5"));
    EXPECT_EQ(extended[0].Lines[1].OrderedQty, QStringLiteral("0")) << "empty figures become 0";
    EXPECT_EQ(extended[0].Lines[1].GUP, QStringLiteral("0"));
}

struct BadInput {
    const char* file;
    std::function<void(Reader&)> read; // what the caller asks of the message
    const char* exceptionClass;
    const char* messagePart;
};

TEST(SoapCodec, RefusesBadAnswersWithAClearError) {
    // The three lambdas differ in the type they ask for, and that decides what the Reader decodes
    // and can object to. The value itself is thrown away.
    const auto lines = [](Reader& r) {
        r.get<TKVMAIOrderLineArray>("return");
    };
    const auto headers = [](Reader& r) {
        r.get<TKVMAIOrderArray>("return");
    };
    const auto login = [](Reader& r) {
        r.get<bool>("return");
    };
    // The expected texts are fragments, so the wording around them may change, but the class name
    // must match exactly. Of the two HTML pages, the first already fails on its document type
    // declaration, while the second gets as far as the check of its root element.
    const BadInput cases[] = {
        {"cycle-self-reference.xml", lines, "ESOAPDomConvertError", "refers to itself"},
        {"cycle-through-two-elements.xml", headers, "ESOAPDomConvertError", "refers to itself"},
        {"href-to-nothing.xml", lines, "ESOAPDomConvertError", "which the message does not hold"},
        {"response-without-return.xml", login, "ESOAPDomConvertError", "lacks \"return\""},
        {"wrong-xsi-type.xml", login, "ESOAPDomConvertError", "has the type \"xsd:string\""},
        {"boolean-not-a-boolean.xml", login, "ESOAPDomConvertError", "is not a boolean"},
        {"fault-without-message.xml", login, "ERemotableException",
         "fault code \"SOAP-ENV:Server\""},
        {"fault-login-rejected.xml", login, "ERemotableException",
         "Incorrect Username or password"},
        {"html-error-page.html", login, "ESOAPDomConvertError", "document type declaration"},
        {"html-well-formed-page.html", login, "ESOAPDomConvertError", "root element is \"html\""},
        {"truncated-envelope.xml", login, "ESOAPDomConvertError", "not well-formed XML"},
        {"duplicate-id.xml", lines, "ESOAPDomConvertError", "holds the id \"1\" twice"},
        {"shared-reference-bomb.xml", headers, "ESOAPDomConvertError", "expands to more values"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            // Inside the try as well, because a fault or a document type declaration throws during
            // construction, while a missing or wrongly typed return shows when it is asked for.
            Reader r(fixture(c.file));
            c.read(r);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), QString::fromLatin1(c.exceptionClass)) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.messagePart))) << e.what();
        }
    }
}

// A postEDIOrder call whose order lines are items references to one line of size bytes.
QByteArray orderOfSharedLines(int items, qsizetype size) {
    // Each item is a bare reference, so the message grows with items plus size while the decoded
    // text grows with items times size. With 100 and 65536 that is 6553600 characters from a
    // single stored copy.
    QByteArray xml("<?xml version=\"1.0\"?><E:Envelope "
                   "xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><E:Body>"
                   "<m:postEDIOrder xmlns:m=\"urn:KVSoapServiceIntf-IKVSoapService\"><aFile>");
    for (int i = 0; i < items; ++i) {
        xml += "<item href=\"#s\"/>";
    }
    xml += "</aFile></m:postEDIOrder><s id=\"s\" xsi:type=\"xsd:string\">";
    xml += QByteArray(size, 'x');
    return xml + "</s></E:Body></E:Envelope>";
}

TEST(SoapCodec, SharedReferencesCannotExpandASmallMessageIntoAHugeOne) {
    struct Case {
        int items;
        qsizetype lineSize;
        bool accepted;
    };
    // Sharing as such is allowed. The first row doubles one line to 131072 bytes and passes, and
    // the last has as many references as the third, but to an empty text; so the decoded total is
    // what counts, not the number of references.
    const Case cases[] = {
        {2, 64 * 1024, true},    // a value shared by two places
        {100, 64 * 1024, false}, // 6.4 MB of lines from a 66 KB message
        {20000, 256, false},     // 5 MB from 360 KB: many small references
        {20000, 0, true},        // many references to nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " x " << c.lineSize);
        const QByteArray xml = orderOfSharedLines(c.items, c.lineSize);
        try {
            Reader r(xml);
            const QStringList lines = r.get<QStringList>("aFile");
            EXPECT_TRUE(c.accepted) << "accepted";
            EXPECT_EQ(lines.size(), c.items);
            EXPECT_EQ(lines.constLast().size(), c.lineSize);
        } catch (const ESOAPDomConvertError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            // The limit is asked from the Reader for this message's size, so the test follows a
            // change of the allowance. The rest of the text is left open.
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("The SOAP message of %1 bytes decodes into more than %2 bytes")
                    .arg(xml.size())
                    .arg(Reader::maxDecodedBytes(xml.size()))))
                << e.what();
        }
    }
}

TEST(SoapCodec, ALargeAnswerStillDecodes) {
    // More text than the fixed allowance, every value used once.
    TKVMAIOrderLineArray details(5000);
    // 5000 descriptions of 250 characters make 1250000 characters, and the guard against expansion
    // must not mistake plain bulk for shared references.
    for (size_t i = 0; i < details.size(); ++i) {
        details[i].ArticleNumber = QStringLiteral("ART-%1").arg(i);
        details[i].ArticleDescription = QString(250, u'd');
    }
    Writer w(kServiceNs, QStringLiteral("postEDIOrderResponse"));
    w.param("confHeaders", TKVMAIOrderArray(2));
    w.param("confDetails", details);
    Reader r(w.toBytes());
    const auto read = r.get<TKVMAIOrderLineArray>("confDetails");
    ASSERT_EQ(read.size(), details.size());
    EXPECT_EQ(read.back().ArticleNumber, QStringLiteral("ART-4999"));
    EXPECT_EQ(read.back().ArticleDescription, details.back().ArticleDescription);
    EXPECT_EQ(r.get<TKVMAIOrderArray>("confHeaders").size(), 2u);
}

TEST(SoapCodec, NeitherExpandsEntitiesNorAcceptsHugeMessages) {
    try {
        Reader entities(fixture("entity-expansion.xml"));
        FAIL() << "a document type declaration was accepted";
    } catch (const ESOAPDomConvertError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("document type declaration"))) << e.what();
    }

    QByteArray huge(Reader::kMaxMessageSize + 1, ' ');
    // The braces matter: as a statement of its own, Reader(huge) would declare a variable called
    // huge.
    EXPECT_THROW(Reader{huge}, ESOAPDomConvertError);
}

// A record holding records of its own type: nesting as deep as the test likes, where every level
// is a well-formed value of the declared type.
struct Tree {
    // A vector may be declared with its element type still incomplete, which is what lets Tree
    // contain itself.
    std::vector<Tree> Branches;
};

// A chain of depth trees, each the only branch of the one before.
Tree chainOf(int depth) {
    Tree root;
    // The pointer stays valid because each Branches vector gets one element and never has to move
    // it.
    Tree* last = &root;
    // The root counts as the first tree, so the loop adds depth - 1: a depth of 3 adds two.
    for (int i = 1; i < depth; ++i) {
        last = &last->Branches.emplace_back();
    }
    return root;
}

// Follows the first branch alone, which is enough for chainOf(). A tree without branches counts 1,
// so a chain of three gives 1 + 1 + 1.
int depthOf(const Tree& tree) {
    return tree.Branches.empty() ? 1 : 1 + depthOf(tree.Branches.front());
}

} // namespace

// The unnamed namespace is closed around this, since a specialization of WireType has to stand in
// a namespace that encloses the template. It also has to come before the first use of Tree with
// the codec.
KV_SOAP_DECLARE_TYPE(Tree);

const Type& WireType<Tree>::get() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const RecordType type("Tree", "urn:test", {field("Branches", &Tree::Branches)});
    return type;
}

namespace {

TEST(SoapCodec, TheDepthLimitAloneRefusesADeeplyNestedAnswer) {
    // "return" holds a tree, each tree its branches: two levels of values per tree, so the
    // deepest chain that fits has half as many trees as the limit has levels.
    static_assert(Reader::kMaxDepth % 2 == 0);
    // Were the limit 100, a chain of 50 would fit and one of 51 would need 102 levels.
    const int fits = Reader::kMaxDepth / 2;
    for (const int depth : {fits, fits + 1}) {
        SCOPED_TRACE(depth);
        // Writing and constructing the Reader stand outside the try: both have to succeed at
        // either depth, and the refusal is due from get().
        Writer w(kServiceNs, QStringLiteral("growResponse"));
        w.param("return", chainOf(depth));
        Reader r(w.toBytes());
        if (depth == fits) {
            EXPECT_EQ(depthOf(r.get<Tree>("return")), fits);
            continue;
        }
        try {
            r.get<Tree>("return");
            ADD_FAILURE() << "accepted";
        } catch (const ESOAPDomConvertError& e) {
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("is nested too deeply"))) << e.what();
        }
    }
}

TEST(SoapCodec, StringsXmlCannotCarryAreRefusedBeforeSendingAndNamedByTheirField) {
    struct Case {
        QString value;
        const char* refusal; // what the message says the value holds; null: it travels
    };
    const Case cases[] = {
        {QStringLiteral("tab\tLF\nCR\rCRLF\r\nend"), nullptr},
        // A surrogate pair, DEL and a C1 control are characters XML carries.
        {QStringLiteral("\u00e4\u20ac \U0001F600 \u007f\u0085 \uFFFD"), nullptr},
        {QStringView(u"right\0WRONG", 11).toString(), "a control character (U+0000)"},
        {QStringLiteral("pass\u0001word"), "a control character (U+0001)"},
        {QStringLiteral("\u001F"), "a control character (U+001F)"},
        {QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
         "half of a surrogate pair (U+D800)"},
        {QString(QChar(0xDC00)), "half of a surrogate pair (U+DC00)"},
        {QStringLiteral("\uFFFE"), "a noncharacter (U+FFFE)"},
        {QStringLiteral("end\uFFFF"), "a noncharacter (U+FFFF)"},
    };
    // Where a string travels: a parameter, a record's field, an array's item, a variant.
    struct Place {
        const char* field;
        std::function<void(Writer&, const QString&)> write;
        std::function<QString(Reader&)> read;
    };
    const Place places[] = {
        {"aPassword", [](Writer& w, const QString& v) { w.param("aPassword", v); },
         [](Reader& r) {
             return r.get<QString>("aPassword");
         }},
        {"Pwd",
         [](Writer& w, const QString& v) {
             TKVSessionInfo session;
             session.Pwd = v;
             w.header(kSessionHeader, kHeaderNs, session);
         },
         [](Reader& r) {
             return r.header<TKVSessionInfo>(kSessionHeader)->Pwd;
         }},
        {"aFile/item",
         [](Writer& w, const QString& v) {
             // The value goes second, behind an empty string, so the check has to reach a later
             // item too. When reading, value(1) gives an empty string if the item is lost, and the
             // comparison fails without a crash.
             w.param("aFile", QStringList{QString(), v});
         },
         [](Reader& r) {
             return r.get<QStringList>("aFile").value(1);
         }},
        {"Msg",
         [](Writer& w, const QString& v) {
             TKVDirectMessage message;
             message.Msg = v;
             w.param("message", message);
         },
         [](Reader& r) {
             return r.get<TKVDirectMessage>("message").Msg.toString();
         }},
    };
    for (const Case& c : cases) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.field) + ": " + c.value.toStdString());
            Writer w(kServiceNs, QStringLiteral("Login"));
            if (c.refusal == nullptr) {
                place.write(w, c.value);
                Reader r(w.toBytes());
                EXPECT_EQ(place.read(r), c.value);
                continue;
            }
            try {
                // The refusal is due from the write itself. toBytes() is reached just when none
                // came.
                place.write(w, c.value);
                ADD_FAILURE() << "written as " << w.toBytes().toStdString();
            } catch (const ESOAPDomConvertError& e) {
                // The field's name, never its value: it may be a password.
                EXPECT_EQ(e.message(), QStringLiteral("The value of \"%1\" holds %2, which cannot "
                                                      "be sent")
                                           .arg(QString::fromLatin1(place.field),
                                                QString::fromLatin1(c.refusal)));
            }
        }
    }
}

TEST(SoapCodec, FaultsCarryTheirMessage) {
    try {
        // A fault is thrown while the Reader is constructed, before a value is asked for. The
        // angle brackets show that the text is escaped and restored.
        Reader r(
            Writer::fault(QStringLiteral("SOAP-ENV:Client"), QStringLiteral("No <such> thing")));
        FAIL() << "a fault was read as an answer";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No <such> thing"));
    }
}

} // namespace
} // namespace kv::soap

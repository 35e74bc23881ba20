// The one-pass decode against the document reader on the same bytes: values, or the exception
// class and message, must be the same whichever way a message is read.
#include "soap/KVSoapContract.h"
#include "soap/ValueStream.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace kv::soap {
namespace {

// What a read gave, printed: the values written back as a message, or the failure.
using Outcome = QByteArray;

template <typename T> QByteArray written(const T& value) {
    Writer w(kServiceNs, QStringLiteral("out"));
    w.param("v", value);
    return w.toBytes();
}

Outcome failure(const Exception& e) {
    return "failed: " + e.className().toUtf8() + ": " + e.message().toUtf8();
}

// The document reader asked value by value; the same values named first; and whether the
// stream took the message itself.
struct Reading {
    Outcome byDocument;
    Outcome named;
    bool inOnePass;
};

template <typename T> Reading readBothWays(const QByteArray& xml, const char* name) {
    Reading r;
    try {
        Reader reader(xml);
        const auto session = reader.header<TKVSessionInfo>(kSessionHeader);
        const T value = reader.getOr(name, T());
        r.byDocument = written(value) + (session ? written(*session) : QByteArray("none"));
    } catch (const Exception& e) {
        r.byDocument = failure(e);
    }
    try {
        std::optional<TKVSessionInfo> session;
        T value;
        Reader reader(xml, {Want::header(kSessionHeader, session), Want::paramOr(name, value)});
        r.named = written(value) + (session ? written(*session) : QByteArray("none"));
    } catch (const Exception& e) {
        r.named = failure(e);
    }
    T value;
    qsizetype values = 0;
    qsizetype bytes = 0;
    const Want wants[] = {Want::paramOr(name, value)};
    r.inOnePass = ValueStream::decode(xml, wants, values, bytes);
    return r;
}

// Reads xml in each way the fuzz target does and compares; returns how many the stream took.
int compareAll(const QByteArray& xml) {
    int taken = 0;
    const auto check = [&](const Reading& r, const char* what) {
        EXPECT_EQ(r.named, r.byDocument) << what;
        taken += r.inOnePass ? 1 : 0;
    };
    check(readBothWays<bool>(xml, "return"), "bool");
    check(readBothWays<QStringList>(xml, "return"), "strings");
    check(readBothWays<TKVMAIOrderArray>(xml, "return"), "orders");
    check(readBothWays<std::vector<remotables::TKVMAIOrder>>(xml, "confHeaders"), "headers");
    check(readBothWays<TKVMAIOrderLineArray>(xml, "confDetails"), "lines");
    check(readBothWays<TKVDirectMessageArray>(xml, "return"), "messages");
    check(readBothWays<TKVCustomer>(xml, "return"), "customer");
    return taken;
}

TEST(ValueStream, ReadsEveryFixtureAsTheDocumentReaderDoes) {
    const QDir dir(QStringLiteral(KVEBIZ_TEST_DATA "/soap"));
    const QStringList files = dir.entryList(QDir::Files);
    ASSERT_GE(files.size(), 10);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        compareAll(file.readAll());
    }
}

QByteArray orderAnswer(int lines, const QString& description) {
    TKVMAIOrderLineArray details(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        details[size_t(i)].ArticleNumber = QStringLiteral("ART-%1").arg(i);
        details[size_t(i)].ArticleDescription = description;
        details[size_t(i)].CustNo = QStringLiteral("000123");
    }
    TKVMAIOrderArray headers(2);
    headers[1].OrderNo = QStringLiteral("1001");
    headers[1].Lines = TKVMAIOrderLineArray(details.begin(), details.begin() + 1);
    headers[1].OrderLines = {QStringLiteral("eins"), QStringLiteral("zwei äöü")};
    Writer w(kServiceNs, QStringLiteral("postEDIOrderResponse"));
    w.param("confHeaders", headers);
    w.param("confDetails", details);
    return w.toBytes();
}

TEST(ValueStream, TakesWhatStacksWriteAndAgreesOnEditedMessages) {
    const QByteArray plain = orderAnswer(40, QStringLiteral("Tulipa 'Queen' <&> \"x\"\r\n"));
    EXPECT_EQ(compareAll(plain), 7) << "a writer's message goes in one pass";
    // Each edit of a well-read message: the stream takes it or leaves it, never reads it apart.
    const std::pair<QByteArray, QByteArray> edits[] = {
        {"<item href=\"#3\"/>", "<item href=\"#2\"/>"},                    // shared
        {"<item href=\"#3\"/>", "<item href=\"#1\"/>"},                    // another type
        {"<item href=\"#3\"/>", "<item href=\"#999\"/>"},                  // to nothing
        {"id=\"5\"", "id=\"4\""},                                          // twice
        {"ART-7<", "ART-7<!-- c --><"},                                    // comment
        {"ART-8<", "<![CDATA[ART]]>-8<"},                                  // CDATA
        {"ART-9<", "ART&#x39;<"},                                          // reference
        {"ART-10<", "ART-10&bogus;<"},                                     // bad reference
        {"xsi:type=\"xsd:string\">ART-11", "xsi:type=\"xsd:int\">ART-11"}, // wrong type
        {"xsi:type=\"xsd:string\">ART-12", "xsi:nil=\"true\">ART-12"},     // nil
        {"<CustNo xsi:type=\"xsd:string\">000123</CustNo>", "<CustNo><x/></CustNo>"},
        {"<confDetails ", "<confDetails xmlns:q=\"urn:q\" "},
        {"</SOAP-ENV:Body>", "<SOAP-ENV:Fault><faultstring>no</faultstring></SOAP-ENV:Fault>"
                             "</SOAP-ENV:Body>"},
        {"</SOAP-ENV:Body>", "</SOAP-ENV:Body><SOAP-ENV:Header/>"},
        {"<SOAP-ENV:Body", "<SOAP-ENV:Header><a/></SOAP-ENV:Header><SOAP-ENV:Body"},
        {"</SOAP-ENV:Envelope>", "</SOAP-ENV:Envelope><x/>"},
        {"</SOAP-ENV:Envelope>", "</SOAP-ENV:Envelope>\n<!-- after -->"},
        {"</OrderNo>", "</OrderNo >"},
        {"</OrderNo>", "</OrderN>"},
        {"<OrderNo ", "<OrderNo\tid = 'x' "},
        {"\"NS2:TKVMAIOrderLine[40]\"", "\"NS2:TKVMAIOrderLine[1]\""}, // a wrong length
        {"<confDetails", "<confDetails><item/></confDetails><confDetails"},
        {"<confHeaders", "<confHeaders>text<!-- c --></confHeaders><confHeaders"},
        {"ART-13<", QByteArray("ART-13\0<", 8)},
    };
    for (const auto& [from, to] : edits) {
        SCOPED_TRACE(to.toStdString());
        QByteArray xml = plain;
        const qsizetype at = xml.indexOf(from);
        ASSERT_GE(at, 0);
        xml.replace(at, from.size(), to);
        compareAll(xml);
    }
    // Cut anywhere: every prefix fails the same way both ways.
    for (qsizetype cut = 0; cut < plain.size(); cut += 97) {
        SCOPED_TRACE(cut);
        compareAll(plain.left(cut));
    }
}

// Texts around the lengths where the string reading changes its way (8-byte words, the 32 bytes
// a shared copy is kept for), ASCII and with a two-byte character at each place, arrive as sent
// whichever reader reads them, also when a text repeats.
TEST(ValueStream, TextsOfEveryLengthArriveAsSent) {
    TKVMAIOrderLineArray sent;
    for (int length = 0; length <= 40; ++length) {
        const QString ascii(length, u'x');
        for (const QString& text : {ascii, ascii}) {
            sent.emplace_back().ArticleDescription = text;
        }
        for (int at = 0; at < length; ++at) {
            QString other = ascii;
            other[at] = u'\u00e4';
            sent.emplace_back().ArticleDescription = other;
        }
    }
    Writer w(kServiceNs, QStringLiteral("postEDIOrderResponse"));
    w.param("confDetails", sent);
    const QByteArray xml = w.toBytes();
    TKVMAIOrderLineArray inOnePass;
    Reader(xml, {Want::param("confDetails", inOnePass)});
    const TKVMAIOrderLineArray byDocument = Reader(xml).get<TKVMAIOrderLineArray>("confDetails");
    ASSERT_EQ(inOnePass.size(), sent.size());
    ASSERT_EQ(byDocument.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(inOnePass[i].ArticleDescription, sent[i].ArticleDescription) << i;
        EXPECT_EQ(byDocument[i].ArticleDescription, sent[i].ArticleDescription) << i;
        EXPECT_EQ(inOnePass[i].ArticleDescription.isNull(), sent[i].ArticleDescription.isEmpty());
    }
}

TEST(ValueStream, ALaterCallStillFindsTheDocument) {
    const QByteArray xml = orderAnswer(3, QStringLiteral("d"));
    TKVMAIOrderLineArray lines;
    Reader reader(xml, {Want::param("confDetails", lines)});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].ArticleNumber, QStringLiteral("ART-2"));
    EXPECT_EQ(reader.operation(), QStringLiteral("postEDIOrderResponse"));
    EXPECT_EQ(reader.get<TKVMAIOrderArray>("confHeaders")[1].OrderNo, QStringLiteral("1001"));
    EXPECT_THROW(reader.get<bool>("return"), ESOAPDomConvertError);
}

} // namespace
} // namespace kv::soap

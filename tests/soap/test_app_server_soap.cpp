// The provider client over real HTTP: the call it sends, and what it makes of the answers.
#include "soap/AppServerSoap.h"
#include "soap/KVSoapContract.h"
#include "support/CannedHttpServer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace kv {
namespace {

using test::CannedHttpServer;

QByteArray allBytes() {
    QByteArray bytes;
    // Covers 0 to 255, so zero, control characters and bytes that are no valid UTF-8 pass through
    // the transport too. From 128 up the cast gives the same bits in a signed char.
    for (int i = 0; i < 256; ++i) {
        bytes.append(char(i));
    }
    return bytes;
}

QByteArray packetAnswer(const QByteArray& packet) {
    // The packet goes in as a QByteArray and so is written as base64, since raw bytes such as zero
    // cannot stand in XML.
    soap::Writer answer(soap::kAppServerNs, QStringLiteral("SAS_GetRecordsResponse"));
    answer.param("return", packet);
    return answer.toBytes();
}

// The namespace URI prefix stands for on the envelope.
std::string namespaceOf(const pugi::xml_node& envelope, const std::string& qualified) {
    // Takes the text before the first colon, so "p:Name" looks up "xmlns:p". For a prefix not
    // declared on the envelope pugixml returns an empty attribute, whose value is an empty string,
    // and the comparison then fails.
    const std::string prefix = qualified.substr(0, qualified.find(':'));
    return envelope.attribute(("xmlns:" + prefix).c_str()).value();
}

TEST(AppServerSoap, SendsGetRecordsWithItsParametersInOrder) {
    CannedHttpServer server;
    const QByteArray packet =
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET/>\r\n" + allBytes();
    server.answer(200, packetAnswer(packet));
    const AppServerSoapClient client(server.url());
    TKVSessionInfo session;
    session.SessionID = QStringLiteral("S-42");

    EXPECT_EQ(client.AS_GetRecords(QStringLiteral("provUSERMENU"), QStringLiteral("select <x> & y"),
                                   {{QStringLiteral("pUSERID"), 42},
                                    {QStringLiteral("pLANGUAGE"), QStringLiteral("DE")}},
                                   session),
              packet)
        << "the packet arrives byte for byte";

    const CannedHttpServer::Request sent = server.lastRequest();
    EXPECT_EQ(sent.headers.value("soapaction"),
              QByteArray("\"urn:Midas-IAppServerSOAP#SAS_GetRecords\""));
    EXPECT_EQ(sent.headers.value("content-type"), QByteArray("text/xml; charset=\"utf-8\""));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(sent.body.constData(), size_t(sent.body.size())));
    const pugi::xml_node envelope = doc.document_element();
    const pugi::xml_node body = envelope.child("SOAP-ENV:Body");
    const pugi::xml_node call = body.first_child();
    EXPECT_EQ(soap::localName(call.name()), "SAS_GetRecords");
    EXPECT_EQ(namespaceOf(envelope, call.name()), "urn:Midas-IAppServerSOAP");
    EXPECT_EQ(namespaceOf(envelope, envelope.child("SOAP-ENV:Header").first_child().name()),
              "urn:KVSoapServiceIntf");
    EXPECT_EQ(std::string(envelope.child("SOAP-ENV:Header").first_child().child_value("SessionID")),
              "S-42");

    std::vector<std::string> parameters;
    for (const pugi::xml_node p : call.children()) {
        // Name, type and text in one string. Params and OwnerData have no text of their own, hence
        // the trailing space in what is expected, and the parser has already restored the escaped
        // characters of the command text. Count -1 and Options 0 are what goes out when the caller
        // names neither.
        parameters.push_back(std::string(p.name()) + ' ' + p.attribute("xsi:type").value() + ' ' +
                             p.child_value());
    }
    EXPECT_EQ(parameters, (std::vector<std::string>{
                              "ProviderName xsd:string provUSERMENU", "Count xsd:int -1",
                              "Options xsd:int 0", "CommandText xsd:string select <x> & y",
                              "Params SOAP-ENC:Array ", "OwnerData xsd:string "}));
    const pugi::xml_node params = call.child("Params");
    const std::string arrayType = params.attribute("SOAP-ENC:arrayType").value();
    // The array type reads prefix:TProviderParam[2], with the number of items in the brackets, so
    // the same prefix lookup works on it.
    EXPECT_EQ(namespaceOf(envelope, arrayType), "urn:Midas-IAppServerSOAP");
    EXPECT_EQ(soap::localName(arrayType), "TProviderParam[2]");
    std::vector<std::string> items;
    for (const pugi::xml_node item : params.children("item")) {
        // An item holds no fields, just a reference such as "#5", which without its first
        // character is the id of the record. An item lacking href makes substr() throw.
        const std::string id = std::string(item.attribute("href").value()).substr(1);
        const pugi::xml_node record = body.find_child_by_attribute("id", id.c_str());
        EXPECT_EQ(soap::localName(record.name()), "TProviderParam");
        std::string fields;
        for (const pugi::xml_node f : record.children()) {
            fields += std::string(f.name()) + '=' + f.child_value() + ';';
        }
        items.push_back(fields);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Name=pUSERID;DataType=i4;Value=42;",
                                               "Name=pLANGUAGE;DataType=string;Value=DE;"}));

    // Without a session there is no header; the count is sent as given.
    client.AS_GetRecords(QStringLiteral("provDOMAINS"), {}, {}, std::nullopt, 0);
    soap::Reader second(server.lastRequest().body);
    EXPECT_FALSE(second.header<TKVSessionInfo>(soap::kSessionHeader).has_value());
    EXPECT_EQ(second.get<int>("Count"), 0);
    EXPECT_TRUE(second.get<std::vector<soap::TProviderParam>>("Params").empty());
}

TEST(AppServerSoap, FaultsAndHttpErrorsReachTheCallerAsTheirKind) {
    CannedHttpServer server;
    const AppServerSoapClient client(server.url());
    // A fault arrives with status 500 and still has to surface as the server's own message, while
    // a 404 without SOAP in it becomes an HTTP error. The last answer has status 200 but is no
    // envelope. An empty message means the text is not compared.
    const struct {
        int status;
        QByteArray body;
        const char* exceptionClass;
        QString message;
    } cases[] = {
        {500,
         soap::Writer::fault(QStringLiteral("SOAP-ENV:Client"),
                             QStringLiteral("Unknown provider \"provX\"")),
         "ERemotableException", QStringLiteral("Unknown provider \"provX\"")},
        {404, "gone", "ESOAPHTTPException",
         QStringLiteral("Not Found (404) - '%1'").arg(server.url())},
        {200, "<html/>", "ESOAPDomConvertError", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exceptionClass);
        server.answer(c.status, c.body);
        try {
            client.AS_GetRecords(QStringLiteral("provX"));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), QString::fromLatin1(c.exceptionClass));
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
}

TEST(AppServerSoap, PacketsAndParametersAreReadStrictly) {
    const QString base64 = QString::fromLatin1(allBytes().toBase64());
    // Passing the text as a QByteArray would encode it properly and hide the bad input. It is
    // written as a string and the declared type is swapped afterwards, so the reader meets the
    // text unchanged as base64.
    const auto answerWith = [](const QString& text) {
        soap::Writer answer(soap::kAppServerNs, QStringLiteral("SAS_GetRecordsResponse"));
        answer.param("return", text); // any text, sent as bytes
        return answer.toBytes().replace("xsd:string", "xsd:base64Binary");
    };
    // Base64 broken into lines, as some writers send it, is the same bytes.
    QString lines;
    // The 344 characters of base64 for 256 bytes make four lines of 76 and a last one of 40.
    for (qsizetype i = 0; i < base64.size(); i += 76) {
        lines += base64.mid(i, 76) + QStringLiteral("\r\n ");
    }
    for (const QString& text : {base64, lines}) {
        soap::Reader reader(answerWith(text));
        EXPECT_EQ(reader.get<QByteArray>("return"), allBytes());
    }
    // Each Q stands for the bits 010000; the first eight of the twelve are 65, which is A.
    EXPECT_EQ(soap::Reader(answerWith(QStringLiteral("QQ=="))).get<QByteArray>("return"),
              QByteArray("A"));
    EXPECT_TRUE(soap::Reader(answerWith(QString())).get<QByteArray>("return").isEmpty());
    // Refused for a character outside the alphabet, a lone character that makes no full byte,
    // missing padding, and a letter that is not ASCII.
    for (const QString& text : {QStringLiteral("AAA*"), QStringLiteral("A"), QStringLiteral("QQ"),
                                QStringLiteral("ü==")}) {
        SCOPED_TRACE(text.toStdString());
        soap::Reader reader(answerWith(text));
        EXPECT_THROW(reader.get<QByteArray>("return"), ESOAPDomConvertError);
    }

    // The least int is written as -2147483647 - 1 because 2147483648 does not fit an int, so its
    // negation would have a wider type. One more than the greatest int is refused, as are a
    // leading space, hex, an empty number and the type name "integer". A string keeps its spaces.
    const struct {
        soap::TProviderParam wire;
        std::optional<ProviderParamValue> value; // none: refused
    } params[] = {
        {{QStringLiteral("a"), QStringLiteral("i4"), QStringLiteral("-2147483648")},
         -2147483647 - 1},
        {{QStringLiteral("a"), QStringLiteral("string"), QStringLiteral(" 7 ")},
         QStringLiteral(" 7 ")},
        {{QStringLiteral("a"), QStringLiteral("i4"), QStringLiteral("2147483648")}, std::nullopt},
        {{QStringLiteral("a"), QStringLiteral("i4"), QStringLiteral(" 7")}, std::nullopt},
        {{QStringLiteral("a"), QStringLiteral("i4"), QStringLiteral("0x10")}, std::nullopt},
        {{QStringLiteral("a"), QStringLiteral("i4"), QString()}, std::nullopt},
        {{QStringLiteral("a"), QStringLiteral("integer"), QStringLiteral("7")}, std::nullopt},
    };
    for (const auto& p : params) {
        SCOPED_TRACE(p.wire.DataType.toStdString() + " " + p.wire.Value.toStdString());
        if (p.value) {
            EXPECT_EQ(soap::fromWire(p.wire).value, *p.value);
            const soap::TProviderParam back = soap::toWire(soap::fromWire(p.wire));
            EXPECT_EQ(back.DataType, p.wire.DataType);
            EXPECT_EQ(back.Value, p.wire.Value);
        } else {
            EXPECT_THROW(soap::fromWire(p.wire), ESOAPDomConvertError);
        }
    }
}

} // namespace
} // namespace kv

/*
 * Turns the bytes of an XML data packet into plain strings and maps that tests can compare
 * directly. The layout is checked with expectations that do not stop the reading: pugixml answers
 * a missing element with a null node, whose child loops run zero times, so a bad packet yields a
 * test failure and whatever could be read.
 */
#include "DataPacketReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>

namespace kv::test {

Packet readPacket(const QByteArray& bytes) {
    Packet packet;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default);
    EXPECT_TRUE(parsed) << parsed.description() << ": " << bytes.left(200).toStdString();
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" standalone="yes"?>)"
                                 R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)"))
        << bytes.left(200).toStdString();
    const pugi::xml_node metadata = doc.child("DATAPACKET").child("METADATA");
    EXPECT_TRUE(metadata.child("PARAMS")) << "no PARAMS";
    for (const pugi::xml_node field : metadata.child("FIELDS").children("FIELD")) {
        std::string text = std::string(field.attribute("attrname").value()) + ' ' +
                           field.attribute("fieldtype").value();
        std::vector<std::string> extra;
        for (const pugi::xml_attribute a : field.attributes()) {
            const std::string name = a.name();
            if (name != "attrname" && name != "fieldtype") {
                extra.push_back(name + '=' + a.value());
            }
        }
        // Sorting makes the text independent of attribute order: WIDTH="4" before SUBTYPE="x"
        // still ends as "SUBTYPE=x WIDTH=4".
        std::sort(extra.begin(), extra.end());
        for (const std::string& e : extra) {
            text += ' ' + e;
        }
        packet.fields.push_back(text);
    }
    for (const pugi::xml_node row : doc.child("DATAPACKET").child("ROWDATA").children("ROW")) {
        Attributes values;
        for (const pugi::xml_attribute a : row.attributes()) {
            values[a.name()] = a.value();
        }
        packet.rows.push_back(values);
    }
    return packet;
}

// A name the row lacks, such as that of a NULL value, makes at throw std::out_of_range.
QByteArray base64Value(const Attributes& row, const char* name) {
    return QByteArray::fromBase64(QByteArray::fromStdString(row.at(name)));
}

} // namespace kv::test

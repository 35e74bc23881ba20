#pragma once

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

namespace kv::test {

// A ROW's attributes by name; a NULL value is absent.
using Attributes = std::map<std::string, std::string>;

// An XML data packet as read back with pugixml, for comparing with tables: each FIELD as
// "NAME fieldtype KEY=value..." (the other attributes sorted by name), each ROW's attributes.
struct Packet {
    std::vector<std::string> fields;
    std::vector<Attributes> rows;
};

// Reads bytes; a test failure when they are not a packet of the platform's layout.
Packet readPacket(const QByteArray& bytes);
// The bytes of the base64 attribute name of row (which must have it).
QByteArray base64Value(const Attributes& row, const char* name);

} // namespace kv::test

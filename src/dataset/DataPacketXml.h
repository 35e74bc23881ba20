#pragma once

#include "dataset/DataPacket.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::dataset {

// The XML data packet (layout and value forms at the top of DataPacketXmlReader.cpp).
class DataPacketXml {
public:
    // Reads a packet strictly: well-formed XML without document type declarations or entities
    // beyond the five predefined ones, known field types only, every ROW attribute a declared
    // field, every value of its field's type. Throws EDataPacketError naming the row and field.
    static DataPacket read(const QByteArray& xml, const std::vector<FieldDef>* declared);
    // Writes the records whose ids are in order. Throws EDataPacketError for a text holding a
    // character XML 1.0 cannot carry (a control character other than tab, LF and CR).
    static QByteArray write(const std::vector<FieldDef>& fields, const RecordStore& records,
                            const std::vector<uint32_t>& order);

    // A timestamp value: "yyyymmddThh:nn:sszzz" (zzz: milliseconds) as written; on reading
    // also "yyyymmddThh:nn:ss" and a bare "yyyymmdd". Milliseconds since 1970-01-01 UTC.
    static bool parseTimestamp(std::string_view text, int64_t& msecs);
    static QByteArray timestampText(int64_t msecs);
};

} // namespace kv::dataset

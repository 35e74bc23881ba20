#pragma once

#include "dataset/FieldDef.h"
#include "dataset/RecordStore.h"

#include <QByteArray>

#include <vector>

namespace kv::dataset {

enum class DataPacketFormat { Binary, Xml };

// Caps on outside input, both formats: a packet (or file) of at most 64 MiB, so a 100 MB one is
// refused before it is parsed; at most 1024 fields. Every record, value and name is bounded by
// the packet's size; texts by FieldDef::kMaxTextSize.
inline constexpr qsizetype kMaxPacketBytes = qsizetype(64) << 20;
inline constexpr int kMaxPacketFields = 1024;

// The fields and records a packet held, laid out as the dataset that reads it keeps them.
struct DataPacket {
    std::vector<FieldDef> fields;
    RecordStore records;
};

// Maps the fields a packet declares onto the records a dataset keeps. Without declared fields
// the packet's own are kept. With them, every declared data field must be in the packet (by
// name, any case) with the same type (an integer and an automatic increment are the same);
// text sizes and decimal precision may differ, and values are fitted to the declared ones
// (texts cut). Packet fields the dataset does not declare are skipped.
class PacketBinding {
public:
    // Throws EDataPacketError for a missing or mistyped field, or more than kMaxPacketFields.
    PacketBinding(const std::vector<FieldDef>& packetFields, const std::vector<FieldDef>* declared);

    // The record layout: the dataset's data fields.
    const std::vector<FieldDef>& fields() const { return m_fields; }
    // The packet field that fills record field i.
    int source(int i) const { return m_sources[size_t(i)]; }

private:
    std::vector<FieldDef> m_fields;
    std::vector<int> m_sources;
};

// Which format bytes are in: an XML packet starts with "<?xml" or "<DATAPACKET" (after an
// optional UTF-8 byte order mark), the binary format with its magic. Throws EDataPacketError.
DataPacketFormat detectFormat(const QByteArray& bytes);
// Reads either format (see DataPacketXml.h and DataPacketBinary.h). Throws EDataPacketError.
DataPacket readDataPacket(const QByteArray& bytes, const std::vector<FieldDef>* declared);
// Writes the records whose ids are in order, in format.
QByteArray writeDataPacket(DataPacketFormat format, const std::vector<FieldDef>& fields,
                           const RecordStore& records, const std::vector<uint32_t>& order);

} // namespace kv::dataset

#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kv::platform {

// A data packet could not be written: a value that does not fit its field.
KV_DECLARE_EXCEPTION(EDataPacketError, Exception);

// The type of a packet field and the fieldtype it is written with.
enum class PacketFieldType {
    Integer,  // "i4"; int values
    String,   // "string" with WIDTH (characters); QString values
    Decimal,  // "fixed" with WIDTH (precision) and DECIMALS; int or decimal QString values
    Binary,   // "bin.hex" SUBTYPE="Binary"; QByteArray values, written as base64
    Memo,     // "bin.hex" SUBTYPE="Text"; QString values, written as base64 of their UTF-8
    DateTime, // "SQLdateTime"; QDateTime values, written in UTC as yyyymmddThh:nn:sszzz
};

// One field of a packet's METADATA.
struct PacketField {
    const char* name;
    PacketFieldType type;
    int width = 0;    // String and Decimal
    int decimals = 0; // Decimal
    bool required = false;
    bool readOnly = false;
};

// A value of a row; monostate is NULL, written as an absent attribute.
using PacketValue = std::variant<std::monostate, int, QString, QByteArray, QDateTime>;

// Writes one XML data packet, the format client datasets load:
//
//   <?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>
//   <FIELD attrname="DOMAINID" fieldtype="i4"/>...</FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW DOMAINID="1" .../></ROWDATA></DATAPACKET>
//
//   DataPacketWriter packet({{"DOMAINID", PacketFieldType::Integer}});
//   packet.addRow({1});
//   QByteArray bytes = packet.toBytes();
class DataPacketWriter {
public:
    explicit DataPacketWriter(std::vector<PacketField> fields);
    ~DataPacketWriter();
    DataPacketWriter(const DataPacketWriter&) = delete;
    DataPacketWriter& operator=(const DataPacketWriter&) = delete;

    // Appends a row: one value per field, in field order. Throws EDataPacketError for a value of
    // another type, a text longer than its WIDTH or one XML cannot carry, a NULL in a required
    // field, or a decimal that does not fit.
    void addRow(const std::vector<PacketValue>& values);
    int rowCount() const { return m_rows; }
    // The packet's bytes (UTF-8, no line ends of its own).
    QByteArray toBytes() const;

private:
    struct Document;

    // The attribute text of value in field; nothing for NULL. Throws EDataPacketError.
    static std::optional<QByteArray> valueText(const PacketField& field, const PacketValue& value);

    std::vector<PacketField> m_fields;
    std::unique_ptr<Document> m_doc; // pugixml's tree, kept out of this header
    int m_rows = 0;
};

} // namespace kv::platform

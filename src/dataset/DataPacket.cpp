/*
 * Picks the reader or writer for a data packet and matches the packet's fields to those a dataset
 * keeps. Reading checks the size first, then looks at the leading bytes to choose XML or binary,
 * and passes the declared fields on unchanged; a null pointer there means that the packet's own
 * fields are kept. Each format parses its field list, builds a PacketBinding from it, and uses
 * source() to find the packet value for every record field. Problems found here are thrown as
 * EDataPacketError.
 */
#include "DataPacket.h"

#include "dataset/DataPacketBinary.h"
#include "dataset/DataPacketXml.h"
#include "dataset/DataSetErrors.h"

#include <cstring>

namespace kv::dataset {

namespace {

bool sameKind(FieldType a, FieldType b) {
    const auto kind = [](FieldType t) {
        return t == FieldType::AutoInc ? FieldType::Integer : t;
    };
    return kind(a) == kind(b);
}

// The length test comes first so that memcmp stays inside the bytes; at must not exceed their
// size.
bool startsWith(const QByteArray& bytes, qsizetype at, const char* prefix) {
    const auto n = qsizetype(std::strlen(prefix));
    return bytes.size() - at >= n && std::memcmp(bytes.constData() + at, prefix, size_t(n)) == 0;
}

} // namespace

PacketBinding::PacketBinding(const std::vector<FieldDef>& packetFields,
                             const std::vector<FieldDef>* declared) {
    if (packetFields.size() > size_t(kMaxPacketFields)) {
        throw EDataPacketError(QStringLiteral("The data packet has %1 fields; at most %2 are read")
                                   .arg(packetFields.size())
                                   .arg(kMaxPacketFields));
    }
    // Fields are matched by name in any case below, so "Id" and "ID" in one packet would be
    // ambiguous. The field cap above also bounds this pairwise search, to 523776 comparisons for
    // 1024 fields.
    for (size_t i = 0; i < packetFields.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (packetFields[i].name.compare(packetFields[j].name, Qt::CaseInsensitive) == 0) {
                throw EDataPacketError(QStringLiteral("The data packet names the field '%1' twice")
                                           .arg(packetFields[i].name));
            }
        }
    }
    if (declared == nullptr) {
        m_fields = packetFields;
        for (size_t i = 0; i < packetFields.size(); ++i) {
            m_sources.push_back(int(i));
        }
        return;
    }
    // Records follow the declared order, whatever the packet's order is. A packet with A, B, C
    // read into a dataset declaring C, a gives the sources 2, 0, and B is dropped.
    for (const FieldDef& def : *declared) {
        int found = -1;
        for (size_t j = 0; j < packetFields.size() && found < 0; ++j) {
            if (packetFields[j].name.compare(def.name, Qt::CaseInsensitive) == 0) {
                found = int(j);
            }
        }
        if (found < 0) {
            throw EDataPacketError(
                QStringLiteral("The data packet has no field '%1'").arg(def.name));
        }
        const FieldType packetType = packetFields[size_t(found)].type;
        if (!sameKind(packetType, def.type)) {
            throw EDataPacketError(
                QStringLiteral("Field '%1' is of type %2 in the data packet, of type %3 in the "
                               "dataset")
                    .arg(def.name, typeWord(packetType), typeWord(def.type)));
        }
        // The declared definition is kept, not the packet's, so its type and sizes decide how
        // values are stored.
        m_fields.push_back(def);
        m_sources.push_back(found);
    }
}

DataPacketFormat detectFormat(const QByteArray& bytes) {
    // The byte order mark is skipped for the XML test alone; the binary magic must stand at byte
    // 0.
    const qsizetype at = startsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (startsWith(bytes, at, "<?xml") || startsWith(bytes, at, "<DATAPACKET")) {
        return DataPacketFormat::Xml;
    }
    if (bytes.startsWith(
            QByteArray::fromRawData(DataPacketBinary::kMagic, sizeof DataPacketBinary::kMagic))) {
        return DataPacketFormat::Binary;
    }
    throw EDataPacketError(bytes.isEmpty()
                               ? QStringLiteral("The data packet is empty")
                               : QStringLiteral("The bytes are neither an XML data packet nor a "
                                                "binary dataset file"));
}

DataPacket readDataPacket(const QByteArray& bytes, const std::vector<FieldDef>* declared) {
    if (bytes.size() > kMaxPacketBytes) {
        throw EDataPacketError(
            QStringLiteral("The data packet is %1 bytes; at most %2 bytes are read")
                .arg(bytes.size())
                .arg(kMaxPacketBytes));
    }
    return detectFormat(bytes) == DataPacketFormat::Xml ? DataPacketXml::read(bytes, declared)
                                                        : DataPacketBinary::read(bytes, declared);
}

QByteArray writeDataPacket(DataPacketFormat format, const std::vector<FieldDef>& fields,
                           const RecordStore& records, const std::vector<uint32_t>& order) {
    return format == DataPacketFormat::Xml ? DataPacketXml::write(fields, records, order)
                                           : DataPacketBinary::write(fields, records, order);
}

} // namespace kv::dataset

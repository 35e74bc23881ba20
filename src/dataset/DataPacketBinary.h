#pragma once

#include "dataset/DataPacket.h"

#include <QByteArray>

#include <vector>

namespace kv::dataset {

// The dataset's own binary file format (layout at the top of DataPacketBinary.cpp).
class DataPacketBinary {
public:
    static constexpr char kMagic[8] = {'K', 'V', 'C', 'D', 'S', '\x1A', '\r', '\n'};
    static constexpr quint16 kVersion = 1;

    // Checks every length, type and value; throws EDataPacketError naming the byte offset,
    // record or field where the file goes wrong, and for a version newer than kVersion.
    static DataPacket read(const QByteArray& bytes, const std::vector<FieldDef>* declared);
    static QByteArray write(const std::vector<FieldDef>& fields, const RecordStore& records,
                            const std::vector<uint32_t>& order);
};

} // namespace kv::dataset

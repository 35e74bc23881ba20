#pragma once

// What both data packet fuzz targets check: any bytes are read or refused with
// EDataPacketError, and a packet that was read writes back and reads back the same.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"

#include <cstdlib>

namespace kv::dataset::fuzz {

// A packet the dataset wrote must read back to the same bytes, or the formats disagree.
inline void writeBack(ClientDataSet& ds) {
    for (const DataPacketFormat format : {DataPacketFormat::Xml, DataPacketFormat::Binary}) {
        QByteArray written;
        try {
            written = ds.saveToBytes(format);
        } catch (const EDataPacketError&) {
            continue; // a text with a character XML cannot carry
        }
        ClientDataSet back;
        back.loadFromBytes(written);
        if (back.recordCount() != ds.recordCount() || back.saveToBytes(format) != written) {
            std::abort();
        }
    }
}

// read: the format's own reader, tried first on its own.
template <typename Read> void checkPacket(const QByteArray& bytes, Read read) {
    try {
        read(bytes);
    } catch (const EDataPacketError&) {
        // refused with a message
    }
    ClientDataSet menu; // fields the packet must bind to
    menu.addField(FieldDef::integer(QStringLiteral("AAPPID")));
    menu.addField(FieldDef::text(QStringLiteral("ACAPTION"), 8));
    try {
        menu.loadFromBytes(bytes);
        writeBack(menu);
    } catch (const EDataPacketError&) {
    }
    ClientDataSet any;
    try {
        any.loadFromBytes(bytes);
    } catch (const EDataPacketError&) {
        return;
    }
    writeBack(any);
}

} // namespace kv::dataset::fuzz

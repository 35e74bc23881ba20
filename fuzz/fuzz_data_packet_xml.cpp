// XML data packets from the platform or a file: any bytes must be read or refused with
// EDataPacketError; a packet that was read writes back, and reads back the same.
#include "dataset/ClientDataSet.h"
#include "dataset/DataPacketXml.h"
#include "dataset/DataSetErrors.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace kv::dataset;

// A packet the dataset wrote must read back to the same bytes, or the formats disagree.
void writeBack(ClientDataSet& ds) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        DataPacketXml::read(bytes, nullptr);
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
        return 0;
    }
    writeBack(any);
    return 0;
}

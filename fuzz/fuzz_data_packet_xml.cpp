// XML data packets from the platform or a file: any bytes must be read or refused with
// EDataPacketError; a packet that was read writes back, and reads back the same.
#include "DataPacketFuzz.h"
#include "dataset/DataPacketXml.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::dataset::fuzz::checkPacket(
        bytes, [](const QByteArray& b) { kv::dataset::DataPacketXml::read(b, nullptr); });
    return 0;
}

// The platform's version file: any bytes name a location, nothing, or fail clearly.
#include "kernel/VersionFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QString location = kv::newerRevisionLocation(bytes, 21);
        if (location.contains(u'\r') || location.contains(u'\n')) {
            std::abort(); // the location is one line
        }
    } catch (const kv::EVersionFileError&) {
    }
    return 0;
}

// The record kept beside a package: any bytes are a record or none, and a record written back
// reads as itself.
#include "kernel/KeptPackage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<kv::KeptPackage> kept = kv::parseKeptPackage(bytes);
    if (kept) {
        const std::optional<QByteArray> again = kv::formatKeptPackage(*kept);
        if (!again || *again != bytes) {
            std::abort();
        }
    }
    return 0;
}

// Pictures kept on the platform and scaled for previews: any bytes come back unchanged or as a
// well-formed smaller BMP, never read past their end.
#include "server/CatalogueImages.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int maxSize = data[0] % 130;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    const QByteArray scaled = kv::platform::scaledPicture(bytes, maxSize);
    if (scaled != bytes && kv::platform::scaledPicture(scaled, maxSize) != scaled) {
        std::abort(); // a scaled picture fits already
    }
    return 0;
}

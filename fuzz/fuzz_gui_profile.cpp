// GUI profile files: any bytes give a profile or a clear refusal, and a profile read is
// written back to the same profile.
#include "messaging/DGUIProfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const kv::TGUIProfileLayout layout = kv::readGUIProfile(bytes);
        if (!(kv::readGUIProfile(kv::writeGUIProfile(layout)) == layout)) {
            std::abort(); // what is written must read back the same
        }
    } catch (const kv::EGUIProfileError&) {
    }
    return 0;
}

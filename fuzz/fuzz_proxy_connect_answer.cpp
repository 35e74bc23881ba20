// A proxy's answer to CONNECT: any bytes give a status of three digits or fail clearly.
#include "net/ConnectionProbe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const kv::net::ProxyConnectAnswer answer = kv::net::parseProxyConnectAnswer(bytes);
        if (answer.status < 100 || answer.status > 999 || answer.reason.contains(u'\n')) {
            std::abort();
        }
    } catch (const kv::net::EConnectionProbeError&) {
    }
    return 0;
}

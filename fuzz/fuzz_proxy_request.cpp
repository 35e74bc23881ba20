// Proxy request files come from other programs: any bytes must parse, answer lookups and write
// back with the failure line last.
#include "kernel/ProxyRequestFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::ProxyRequestFile request = kv::ProxyRequestFile::parse(bytes);
    for (const char* name : {"command", "user", "password", "customer", "ordermsg"}) {
        request.value(QString::fromLatin1(name));
    }
    // Every byte goes back as it was, the failure line after it.
    const QByteArray before = request.toBytes();
    request.appendException(QStringLiteral("failure"));
    const QByteArray after = request.toBytes();
    if (after != before + "exception=failure\r\n" ||
        kv::ProxyRequestFile::parse(after).toBytes() != after) {
        std::abort();
    }
    return 0;
}

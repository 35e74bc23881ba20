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
    const qsizetype before = request.lines().size();
    request.appendException(QStringLiteral("failure"));
    const kv::ProxyRequestFile again = kv::ProxyRequestFile::parse(request.toBytes());
    if (again.lines().size() < before + 1 || again.lines().last() != u"exception=failure") {
        std::abort();
    }
    return 0;
}

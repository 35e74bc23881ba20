// Desktop entry files as another tool may leave them: any bytes read without failing, and
// every Exec line that splits is written back to the same arguments.
#include "os/DesktopEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto entry = kv::readDesktopEntry(bytes);
    const QString exec = entry ? entry->value(QStringLiteral("Exec")) : QString::fromUtf8(bytes);
    if (const auto arguments = kv::splitDesktopExecLine(exec); arguments && !arguments->isEmpty()) {
        if (kv::splitDesktopExecLine(kv::desktopExecLine(*arguments)) != arguments) {
            std::abort();
        }
    }
    if (kv::unescapeDesktopString(kv::escapeDesktopString(exec)) != exec) {
        std::abort();
    }
    return 0;
}

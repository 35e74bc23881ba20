// The session parameter file an applet reads: any bytes give a session or a clear error.
#include "kernel/AppletParameterFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = kv::appletParameterLines(bytes);
    kv::TKVSessionInfo session;
    QString soapIntf;
    try {
        kv::readSessionParameters(lines, session, soapIntf);
    } catch (const kv::ESessionContextError&) {
    } catch (const kv::EConvertError&) {
    }
    for (const QString& line : lines) {
        if (line.contains(u'\n')) {
            std::abort(); // a line never holds a break
        }
    }
    return 0;
}

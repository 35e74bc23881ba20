// The settings file parser: any bytes must read, write back and read again without failing.
#include "common/Exceptions.h"
#include "os/IniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::IniFile ini = kv::IniFile::fromBytes(bytes);
    const QString soap = QStringLiteral("soap");
    const QString domain = ini.readString(soap, QStringLiteral("domain"), QString());
    ini.readInteger(soap, QStringLiteral("appversion"), 1);
    ini.readBool(soap, QStringLiteral("useproxy"), false);
    const QStringList map = ini.readSectionLines(QStringLiteral("map"));
    try {
        ini.writeString(soap, QStringLiteral("domain"), domain);
        for (const QString& line : map) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0) {
                ini.writeString(QStringLiteral("map"), line.left(eq), line.mid(eq + 1));
            }
        }
    } catch (const kv::EIniFileException&) {
        // names that cannot be written back are refused, never written
    }
    const kv::IniFile again = kv::IniFile::fromBytes(ini.toBytes());
    if (again.readString(soap, QStringLiteral("domain"), QString()) != domain.trimmed()) {
        std::abort();
    }
    return 0;
}

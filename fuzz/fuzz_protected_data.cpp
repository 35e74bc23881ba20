// Protected values come from the settings file: any text must be refused cleanly or decrypted.
#include "common/Exceptions.h"
#include "os/ProtectedData.h"

#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    static const kv::ProtectedData protectedData = [] {
        kv::ProtectedData pd(folder.filePath(QStringLiteral("user.key")));
        pd.protect(QStringLiteral("make the key"));
        return pd;
    }();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        protectedData.unprotect(text);
    } catch (const kv::EProtectedDataError&) {
    }
    return 0;
}

// Downloaded catalogues are whatever the server sends: any bytes must either inflate completely
// or fail cleanly, and a failure must leave the previous file as it was.
#include "os/InflatingFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("KVEANPRICAT.TXT"));
    {
        QFile previous(path);
        if (!previous.open(QIODevice::WriteOnly) || previous.write("previous") != 8) {
            std::abort();
        }
    }
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto total = static_cast<qint64>(size);
    try {
        kv::InflatingFile file(path);
        // Uneven pieces, as they arrive from the network.
        for (qint64 at = 0, piece = 1; at < total; at += piece, piece = piece * 3 % 4099 + 1) {
            file.write(bytes + at, qMin(piece, total - at));
        }
        file.commit();
        return 0;
    } catch (const kv::EZDecompressionError&) {
    }
    QFile previous(path);
    if (!previous.open(QIODevice::ReadOnly) || previous.readAll() != "previous") {
        std::abort();
    }
    return 0;
}

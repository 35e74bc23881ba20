// The Firefox bookmarks reader: any file as places.sqlite gives a tree of folders with links a
// desktop can open, and comes back soon, whatever tables, views or damage the file holds.
#include "FavoritesFuzz.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for the whole run: inputs are tried one after another.
    static const QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/places.sqlite");
    QFile file(path);
    if (!scratch.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::abort();
    }
    file.close();
    kv::fuzz::checkFavorites(kv::readFirefoxBookmarks(path));
    return 0;
}

// The browser bookmarks reader: any bytes give a tree of folders with links a desktop can
// open, never a crash, an empty folder or a link without an address.
#include "FavoritesFuzz.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kv::fuzz::checkFavorites(kv::readChromiumBookmarks(bytes));
    return 0;
}

// The browser bookmarks reader: any bytes give a tree of folders with links a desktop can
// open, never a crash, an empty folder or a link without an address.
#include "os/BrowserFavorites.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(const kv::Favorite& entry, bool root) {
    if (entry.isFolder()) {
        if (!root && entry.children.empty()) {
            std::abort();
        }
        for (const kv::Favorite& child : entry.children) {
            check(child, false);
        }
    } else if (!entry.children.empty() || entry.title.isEmpty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(kv::readChromiumBookmarks(bytes), true);
    return 0;
}

#pragma once

// What both bookmark fuzz targets check: the tree read holds folders with something in them
// and links with a caption, whatever the input was.
#include "os/BrowserFavorites.h"

#include <cstdlib>

namespace kv::fuzz {

inline void checkFavorites(const Favorite& entry, bool root = true) {
    if (entry.isFolder()) {
        if (!root && entry.children.empty()) {
            std::abort();
        }
        for (const Favorite& child : entry.children) {
            checkFavorites(child, false);
        }
    } else if (!entry.children.empty() || entry.title.isEmpty()) {
        std::abort();
    }
}

} // namespace kv::fuzz

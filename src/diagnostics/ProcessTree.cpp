/*
 * Links a flat process list into a tree by index, tracking which process IDs still wait for
 * placement and which node stands for each placed ID.
 */
#include "diagnostics/ProcessTree.h"

#include <unordered_map>

namespace kv::diagnostics {

std::vector<TreePlacement> placeProcessTree(const std::vector<ProcessEntry>& snapshot) {
    const int count = int(snapshot.size());
    std::vector<TreePlacement> placed;
    placed.reserve(snapshot.size());
    std::vector<bool> pending(snapshot.size(), true);
    // How many pending entries carry each process ID, and the node first placed for each.
    std::unordered_map<std::int64_t, int> pendingWithPid;
    std::unordered_map<std::int64_t, int> nodeOfPid;
    for (const ProcessEntry& entry : snapshot) {
        ++pendingWithPid[entry.pid];
    }
    // The second pass catches children listed before their parent: for {3, parent 2}, {2, parent
    // 1}, the first pass places only entry 1, at the top level, and the second puts entry 0 under
    // it.
    for (int pass = 0; pass < 2 && int(placed.size()) < count; ++pass) {
        for (int i = 0; i < count; ++i) {
            if (!pending[size_t(i)]) {
                continue;
            }
            const ProcessEntry& entry = snapshot[size_t(i)];
            const auto waiting = pendingWithPid.find(entry.parentPid);
            if (waiting != pendingWithPid.end() && waiting->second > 0) {
                continue;
            }
            const auto parent = nodeOfPid.find(entry.parentPid);
            placed.push_back({i, parent == nodeOfPid.end() ? -1 : parent->second});
            pending[size_t(i)] = false;
            --pendingWithPid[entry.pid];
            // try_emplace keeps the first node when a process ID occurs twice.
            nodeOfPid.try_emplace(entry.pid, i);
        }
    }
    return placed;
}

} // namespace kv::diagnostics

#pragma once

#include "diagnostics/ProcessSnapshot.h"

#include <vector>

namespace kv::diagnostics {

// Where one process goes in the tree: its index in the snapshot, and the index of the entry
// it hangs under (-1 for the top level).
struct TreePlacement {
    int entry = -1;
    int parent = -1;
    bool operator==(const TreePlacement&) const = default;
};

// Places a snapshot's processes into a parent-child tree, in the order the nodes are added.
// Two passes go over the entries still pending, from the start: an entry whose parent ID is
// the process ID of a pending entry (itself included) waits; any other goes under the node
// placed first with its parent's ID, or at the top level when there is none, and leaves the
// pending list. Entries still pending after the second pass are not placed: a process that
// is its own parent, the members of a parent cycle, and the third generation of a line listed
// youngest first.
//
//   placeProcessTree({{.pid = 1, .parentPid = 0}, {.pid = 5, .parentPid = 1}})
//       == {{0, -1}, {1, 0}}
std::vector<TreePlacement> placeProcessTree(const std::vector<ProcessEntry>& snapshot);

} // namespace kv::diagnostics

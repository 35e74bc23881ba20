#pragma once

#include "diagnostics/ProcessSnapshot.h"

#include <QString>

#include <utility>
#include <vector>

namespace kv::diagnostics {

// A details table: fixed row captions and their values.
using DetailRows = std::vector<std::pair<QString, QString>>;

// The rows of the viewer's details tables for an entry; with none, the captions with empty
// values. Linux keeps no usage counts: those rows stay empty.
DetailRows processDetails(const ProcessEntry* process);
DetailRows threadDetails(const ThreadEntry* thread);
DetailRows heapDetails(const HeapEntry* heap);
DetailRows blockDetails(const BlockEntry* block);

// "FIXED" for 1, "FREE" for 2, "MOVEABLE" for 4, any other value in upper-case hexadecimal.
QString blockFlagsText(std::uint32_t flags);
// How the lists caption an entry: thread ID and block handle in decimal, the heap's start
// address in upper-case hexadecimal (as /proc/<pid>/maps shows it).
QString threadCaption(const ThreadEntry& thread);
QString heapCaption(const HeapEntry& heap);
QString blockCaption(const BlockEntry& block);
// "<caption> (<count>)", or the bare caption for an empty list.
QString sectionCaption(const QString& caption, int count);

} // namespace kv::diagnostics

/*
 * Turns snapshot entries into the label and value rows and the captions a viewer displays. The row
 * builders take a pointer that may be null, and then return the same labels in the same order with
 * empty values, so the layout does not depend on a selection. Values are formatted by a few shared
 * helpers, with addresses in upper-case hexadecimal.
 */
#include "diagnostics/SnapshotDetails.h"

namespace kv::diagnostics {

namespace {

QString decimal(std::int64_t value) {
    return QString::number(qlonglong(value));
}

QString hex(std::uint64_t value) {
    return QString::number(qulonglong(value), 16).toUpper();
}

QString yesNo(bool value) {
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace

DetailRows processDetails(const ProcessEntry* process) {
    return {
        {QStringLiteral("Path"), process ? process->folder() : QString()},
        {QStringLiteral("Usage count"), QString()},
        {QStringLiteral("Process ID"), process ? decimal(process->pid) : QString()},
        {QStringLiteral("Parent process ID"), process ? decimal(process->parentPid) : QString()},
        {QStringLiteral("Threads count"), process ? decimal(process->threadCount) : QString()},
        {QStringLiteral("Priority class base"), process ? decimal(process->priority) : QString()},
    };
}

DetailRows threadDetails(const ThreadEntry* thread) {
    return {
        {QStringLiteral("Usage count"), QString()},
        {QStringLiteral("Base priority class"), thread ? decimal(thread->priority) : QString()},
        {QStringLiteral("Priority delta"), thread ? decimal(thread->nice) : QString()},
    };
}

// The flags are combined bits, so each is tested by itself; a shared default heap shows YES twice.
DetailRows heapDetails(const HeapEntry* heap) {
    return {
        {QStringLiteral("DEFAULT"), heap ? yesNo(heap->flags() & kHeapDefault) : QString()},
        {QStringLiteral("SHARED"), heap ? yesNo(heap->flags() & kHeapShared) : QString()},
    };
}

DetailRows blockDetails(const BlockEntry* block) {
    return {
        {QStringLiteral("Block size"), block ? QString::number(block->size) : QString()},
        {QStringLiteral("Linear address"), block ? hex(block->address) : QString()},
        {QStringLiteral("Flags"), block ? blockFlagsText(block->flags) : QString()},
    };
}

// Compares the whole value, not single bits, as a block has one state. A combination falls through
// to hexadecimal: 3 gives "3".
QString blockFlagsText(std::uint32_t flags) {
    switch (flags) {
    case kBlockFixed:
        return QStringLiteral("FIXED");
    case kBlockFree:
        return QStringLiteral("FREE");
    case kBlockMoveable:
        return QStringLiteral("MOVEABLE");
    default:
        return hex(flags);
    }
}

QString threadCaption(const ThreadEntry& thread) {
    return decimal(thread.tid);
}

// The caption is the region's start address, so 0x7f00a000 reads "7F00A000".
QString heapCaption(const HeapEntry& heap) {
    return hex(heap.heapId());
}

QString blockCaption(const BlockEntry& block) {
    return QString::number(block.handle);
}

// A count of 0 leaves the caption bare; "Threads" with 3 becomes "Threads (3)".
QString sectionCaption(const QString& caption, int count) {
    return count == 0 ? caption : QStringLiteral("%1 (%2)").arg(caption).arg(count);
}

} // namespace kv::diagnostics

/*
 * Packs each record into one block inside large chunks and keeps the blocks' addresses by record
 * id. A RowBuilder collects the values, place hands out room, writeBlock fills it and addPlaced
 * turns the pointer into an id. Replacing or removing a record only counts its old bytes as waste,
 * until compactIfWasteful copies the live blocks elsewhere. Ids survive that move but addresses do
 * not, so no RowView may be kept across replace or remove.
 */
#include "RecordStore.h"

#include "dataset/DataSetErrors.h"

#include <algorithm>

namespace kv::dataset {

namespace {

constexpr size_t kChunk = size_t(1) << 20;
constexpr size_t kAlign = 8;

} // namespace

RowBuilder::RowBuilder(int fieldCount) {
    m_ends.reserve(size_t(fieldCount));
    m_data.reserve(1024);
}

void RowBuilder::close() {
    // Bit 31 of an end marks NULL, so an end of 2^31 or more would be read as one.
    if (m_data.size() >= RowView::kNullBit) {
        throw EDatabaseError(QStringLiteral("A record may not hold 2 GB or more"));
    }
    m_ends.push_back(uint32_t(m_data.size()));
}

void RowBuilder::writeBlock(char* out) const {
    const size_t head = m_ends.size() * sizeof(uint32_t);
    std::memcpy(out, m_ends.data(), head);
    if (!m_data.empty()) {
        std::memcpy(out + head, m_data.data(), m_data.size());
    }
}

// The last end is the data length, its NULL bit masked off: 3 fields ending at 10 take 12 + 10 =
// 22 bytes.
size_t RecordStore::blockSize(const char* block) const {
    if (m_fieldCount == 0) {
        return 0;
    }
    uint32_t end;
    std::memcpy(&end, block + 4 * size_t(m_fieldCount - 1), sizeof end);
    return 4 * size_t(m_fieldCount) + (end & ~RowView::kNullBit);
}

char* RecordStore::place(size_t size) {
    const size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    // What is left of the current chunk is given up; a record larger than kChunk gets a chunk of
    // its own size.
    if (rounded > m_chunkLeft) {
        const size_t chunk = std::max(kChunk, rounded);
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(chunk));
        m_next = m_chunks.back().get();
        m_chunkLeft = chunk;
    }
    char* at = m_next;
    m_next += rounded;
    m_chunkLeft -= rounded;
    return at;
}

uint32_t RecordStore::addPlaced(const char* block) {
    if (m_rows.size() >= kMaxRecords) {
        throw EDatabaseError(
            QStringLiteral("A dataset may not hold more than %1 records").arg(kMaxRecords));
    }
    m_rows.push_back(block);
    m_used += blockSize(block);
    ++m_live;
    return uint32_t(m_rows.size() - 1);
}

uint32_t RecordStore::add(const RowBuilder& row) {
    char* block = place(row.blockSize());
    row.writeBlock(block);
    return addPlaced(block);
}

// The id must be live, since the old block's size is read.
void RecordStore::replace(uint32_t id, const RowBuilder& row) {
    char* block = place(row.blockSize());
    row.writeBlock(block);
    m_wasted += blockSize(m_rows[id]);
    m_used += row.blockSize() - blockSize(m_rows[id]);
    m_rows[id] = block;
    compactIfWasteful();
}

void RecordStore::remove(uint32_t id) {
    if (contains(id)) {
        m_wasted += blockSize(m_rows[id]);
        m_used -= blockSize(m_rows[id]);
        m_rows[id] = nullptr;
        --m_live;
        compactIfWasteful();
    }
}

void RecordStore::compactIfWasteful() {
    if (m_wasted <= kChunk || m_wasted <= m_used) {
        return;
    }
    RecordStore fresh(m_fieldCount);
    for (const char*& block : m_rows) {
        if (block != nullptr) {
            const size_t size = blockSize(block);
            char* copy = fresh.place(size);
            std::memcpy(copy, block, size);
            fresh.m_used += size;
            block = copy;
        }
    }
    // Moving the vector leaves the chunks where they are, so the new row pointers stay valid.
    m_chunks = std::move(fresh.m_chunks);
    m_next = fresh.m_next;
    m_chunkLeft = fresh.m_chunkLeft;
    m_used = fresh.m_used;
    m_wasted = 0;
}

} // namespace kv::dataset

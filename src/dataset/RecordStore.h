#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kv::dataset {

// A record's data values in one heap block, for n fields:
//
//   uint32 end[n]   where value i ends in the data area; bit 31 set: the value is NULL
//   data            the values' bytes one after the other (numbers in host byte order)
//
// so a record costs one allocation and reading a value two loads. Texts are UTF-8.
class RowView {
public:
    static constexpr uint32_t kNullBit = 0x80000000u;

    RowView(const char* block, int fieldCount) : m_block(block), m_count(fieldCount) {}

    bool isNull(int i) const { return (endAt(i) & kNullBit) != 0; }
    // The value's bytes (empty for NULL).
    std::string_view bytes(int i) const {
        const uint32_t start = i == 0 ? 0 : endAt(i - 1) & ~kNullBit;
        const uint32_t stop = endAt(i) & ~kNullBit;
        return {m_block + 4 * size_t(m_count) + start, stop - start};
    }

private:
    uint32_t endAt(int i) const {
        uint32_t e;
        std::memcpy(&e, m_block + 4 * size_t(i), sizeof e);
        return e;
    }

    const char* m_block;
    int m_count;
};

// Collects one record's values in field order, for RecordStore::add.
class RowBuilder {
public:
    explicit RowBuilder(int fieldCount);

    // Starts a new record.
    void clear() {
        m_data.clear();
        m_ends.clear();
    }
    void appendNull() { m_ends.push_back(uint32_t(m_data.size()) | RowView::kNullBit); }
    void append(std::string_view bytes) {
        m_data.insert(m_data.end(), bytes.begin(), bytes.end());
        close();
    }
    template <typename T> void appendScalar(T value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        append(std::string_view(raw, sizeof value));
    }
    // Room for a value of at most maxSize bytes, written in place, then endValue with its size.
    char* beginValue(size_t maxSize) {
        m_open = m_data.size();
        m_data.resize(m_open + maxSize);
        return m_data.data() + m_open;
    }
    void endValue(size_t size) {
        m_data.resize(m_open + size);
        close();
    }
    int count() const { return int(m_ends.size()); }
    // The record's block size, and the block written to out (every field has its value).
    size_t blockSize() const { return m_ends.size() * sizeof(uint32_t) + m_data.size(); }
    void writeBlock(char* out) const;

private:
    void close();

    std::vector<char> m_data;
    std::vector<uint32_t> m_ends;
    size_t m_open = 0;
};

// The records of a dataset by id. Ids are given in order and never reused, so the natural
// (insertion) order is the order of the ids; a removed record leaves an empty slot.
//
// Records live in an arena of large chunks: loading 100,000 records makes some 40 allocations,
// not 100,000, and a record costs its bytes and no allocator header. An edit stores a new copy
// and leaves the old one as waste; once waste passes the records' own bytes (and 1 MiB), the
// live records move into fresh chunks.
class RecordStore {
public:
    static constexpr uint32_t kMaxRecords = 0x7FFFFFFE;

    RecordStore() = default;
    explicit RecordStore(int fieldCount) : m_fieldCount(fieldCount) {}
    RecordStore(RecordStore&&) noexcept = default;
    RecordStore& operator=(RecordStore&&) noexcept = default;

    int fieldCount() const { return m_fieldCount; }
    // Ids are below this.
    uint32_t slots() const { return uint32_t(m_rows.size()); }
    uint32_t liveCount() const { return m_live; }
    bool contains(uint32_t id) const { return id < m_rows.size() && m_rows[id] != nullptr; }
    RowView row(uint32_t id) const { return RowView(m_rows[id], m_fieldCount); }

    // Throws EDatabaseError past kMaxRecords or for a record of 2 GB or more.
    uint32_t add(const RowBuilder& row);
    void replace(uint32_t id, const RowBuilder& row);
    void remove(uint32_t id);
    // A record written in place: room for size bytes, then addPlaced with the same pointer.
    char* place(size_t size);
    uint32_t addPlaced(const char* block);
    void reserve(size_t count) { m_rows.reserve(count); }

private:
    size_t blockSize(const char* block) const;
    void compactIfWasteful();

    std::vector<const char*> m_rows;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char* m_next = nullptr; // the free end of the last chunk
    size_t m_chunkLeft = 0; // and its size
    size_t m_used = 0;      // bytes of live records
    size_t m_wasted = 0;    // bytes of replaced and removed records
    uint32_t m_live = 0;
    int m_fieldCount = 0;
};

} // namespace kv::dataset

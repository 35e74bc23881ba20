// The index (an order of record ids, never a copy of the records), locate and bookmarks.
#include "ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "dataset/Values.h"

#include <QStringList>

#include <algorithm>

namespace kv::dataset {

// Keeps the order of the names, which is the order of precedence in an index. Empty parts are
// skipped, so "A; B;;" gives A and B, and an empty text gives an empty list. purpose ends the
// error message, as in "cannot be used in an index".
std::vector<int> ClientDataSet::parseFieldList(const QString& names, const char* purpose) const {
    std::vector<int> fields;
    for (const QString& part : names.split(u';', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (name.isEmpty()) {
            continue;
        }
        const int index = findField(name);
        if (index < 0) {
            throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        }
        const FieldDef& def = fieldDef(index);
        // Callers use the field's slot to read stored rows; a calculated field's slot counts in
        // another list and would read the wrong column.
        if (def.isCalculated() || !isOrderable(def.type)) {
            throw EDatabaseError(
                QStringLiteral("Field '%1' (%2%3) cannot be used %4")
                    .arg(def.name, def.isCalculated() ? QStringLiteral("calculated ") : QString(),
                         typeWord(def.type), QString::fromLatin1(purpose)));
        }
        fields.push_back(index);
    }
    return fields;
}

// By the index fields, NULL first; equal keys by id, which is the order records came in.
int ClientDataSet::compareRecords(uint32_t a, uint32_t b) const {
    const RowView ra = m_store.row(a);
    const RowView rb = m_store.row(b);
    for (const int field : m_indexFields) {
        const FieldInfo& f = m_fields[size_t(field)];
        const bool nullA = ra.isNull(f.slot);
        const bool nullB = rb.isNull(f.slot);
        // Two NULLs count as equal and leave the decision to the next field.
        if (nullA || nullB) {
            if (nullA != nullB) {
                return nullA ? -1 : 1;
            }
            continue;
        }
        const int c = compareValues(f.def.type, ra.bytes(f.slot), rb.bytes(f.slot));
        if (c != 0) {
            return c;
        }
    }
    // Two different records never compare equal, so std::sort gives one definite order although it
    // is not a stable sort.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Collects the live ids in ascending order, which is already the result when there is no index.
// The current position is not adjusted; callers set it afterwards.
void ClientDataSet::rebuildOrder() {
    m_order.clear();
    m_order.reserve(m_store.liveCount());
    for (uint32_t id = 0; id < m_store.slots(); ++id) {
        if (m_store.contains(id)) {
            m_order.push_back(id);
        }
    }
    if (!m_indexFields.empty()) {
        std::sort(m_order.begin(), m_order.end(),
                  [this](uint32_t a, uint32_t b) { return compareRecords(a, b) < 0; });
    }
    m_positionsValid = false;
}

// Binary search, so m_order must be sorted by the present index and must not contain id. Without
// an index ids are compared directly: id 2 goes into {0, 5} at position 1.
int ClientDataSet::insertPosition(uint32_t id) const {
    const auto at =
        m_indexFields.empty()
            ? std::lower_bound(m_order.begin(), m_order.end(), id)
            : std::lower_bound(m_order.begin(), m_order.end(), id,
                               [this](uint32_t a, uint32_t b) { return compareRecords(a, b) < 0; });
    return int(at - m_order.begin());
}

// Builds the reverse of m_order on first use after a change, so repeated lookups cost no search.
// Order {2, 0} gives position 1 for id 0 and 0 for id 2; an id that is not in the order has
// UINT32_MAX, returned as -1. Code that changes m_order must clear m_positionsValid.
int ClientDataSet::positionOf(uint32_t id) const {
    if (!m_positionsValid) {
        m_positions.assign(m_store.slots(), UINT32_MAX);
        for (size_t p = 0; p < m_order.size(); ++p) {
            m_positions[m_order[p]] = uint32_t(p);
        }
        m_positionsValid = true;
    }
    return int(m_positions[id]);
}

void ClientDataSet::setIndexFieldNames(const QString& fieldNames) {
    // Parsed before anything changes, so a bad name throws and leaves the old index in force.
    std::vector<int> fields = parseFieldList(fieldNames, "in an index");
    // On a closed dataset the index is only remembered; resetRecords() applies it when records
    // arrive.
    if (!isActive()) {
        m_indexFields = std::move(fields);
        m_indexFieldNames = fieldNames;
        return;
    }
    checkBrowseMode();
    // Remembers the record by id, since its position changes with the sort. Read after
    // checkBrowseMode(), because a post may change the current record.
    const uint32_t current = m_position < 0 ? kNoRecord : m_order[size_t(m_position)];
    m_indexFields = std::move(fields);
    m_indexFieldNames = fieldNames;
    rebuildOrder();
    setCurrent(current == kNoRecord ? -1 : positionOf(current));
    notify(DataSetEvent::Reset);
}

// Tests the records one by one in index order, whatever the index is, so the cost grows with the
// record count.
bool ClientDataSet::locate(const QString& fieldNames, const QVariantList& values) {
    checkBrowseMode();
    const std::vector<int> fields = parseFieldList(fieldNames, "to locate records");
    if (fields.empty() || fields.size() != size_t(values.size())) {
        throw EDatabaseError(
            QStringLiteral("Locate takes one value for each of the fields '%1'").arg(fieldNames));
    }
    // The values are encoded once, in the stored form, so the scan can compare bytes by field
    // type. An invalid or null QVariant becomes an empty key, which matches only NULL.
    std::vector<std::optional<QByteArray>> keys;
    for (size_t i = 0; i < fields.size(); ++i) {
        const QVariant& v = values[qsizetype(i)];
        keys.push_back(!v.isValid() || v.isNull()
                           ? std::nullopt
                           : std::optional(encodeValue(fieldDef(fields[i]), v, false)));
    }
    for (size_t p = 0; p < m_order.size(); ++p) {
        const RowView row = m_store.row(m_order[p]);
        bool match = true;
        for (size_t i = 0; i < fields.size() && match; ++i) {
            const FieldInfo& f = m_fields[size_t(fields[i])];
            const bool null = row.isNull(f.slot);
            match = keys[i] ? !null && compareValues(f.def.type, row.bytes(f.slot),
                                                     std::string_view(keys[i]->constData(),
                                                                      size_t(keys[i]->size()))) == 0
                            : null;
        }
        if (match) {
            setCurrent(int(p));
            m_bof = m_eof = false;
            notify(DataSetEvent::CurrentChanged, m_position);
            return true;
        }
    }
    return false;
}

// Based on m_position, so during an insert it marks the record that was current before append(),
// not the new one.
Bookmark ClientDataSet::bookmark() const {
    if (!isActive() || m_position < 0) {
        return {};
    }
    return {m_generation, m_order[size_t(m_position)]};
}

// A record id has meaning only within its own generation, so that is compared before the store is
// asked whether the record still exists.
bool ClientDataSet::bookmarkValid(const Bookmark& mark) const {
    return isActive() && !mark.isNull() && mark.generation == m_generation &&
           m_store.contains(mark.record);
}

void ClientDataSet::gotoBookmark(const Bookmark& mark) {
    checkBrowseMode();
    // Checked after a possible post and before positionOf(), which uses the id as an array index
    // without a range check.
    if (!bookmarkValid(mark)) {
        throw EDatabaseError(QStringLiteral("Record not found"));
    }
    setCurrent(positionOf(mark.record));
    m_bof = m_eof = false;
    notify(DataSetEvent::CurrentChanged, m_position);
}

} // namespace kv::dataset

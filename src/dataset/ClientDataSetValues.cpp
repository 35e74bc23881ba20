// Values of the active record, and calculated fields.
#include "ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "dataset/DisplayFormat.h"
#include "dataset/Values.h"

namespace kv::dataset {

namespace {

// A missing cell means NULL, while a present but empty one gives an empty view, so the two stay
// apart. The view points into the cell's own bytes and must not be kept past a change of that
// cell.
std::optional<std::string_view> viewOf(const std::optional<QByteArray>& cell) {
    if (!cell) {
        return std::nullopt;
    }
    return std::string_view(cell->constData(), size_t(cell->size()));
}

} // namespace

std::optional<std::string_view> ClientDataSet::cell(int field) const {
    const FieldInfo& f = m_fields.at(size_t(field));
    if (f.def.isCalculated()) {
        // While the handler runs this returns at once, so a handler that reads a calculated field
        // gets what it has set so far, or NULL.
        ensureCalculated();
        return viewOf(m_calc[size_t(f.slot)]);
    }
    if (m_active == kEditBuffer) {
        return viewOf(m_buffer[size_t(f.slot)]);
    }
    if (m_active == kNoRecord) {
        return std::nullopt;
    }
    const RowView row = m_store.row(m_active);
    if (row.isNull(f.slot)) {
        return std::nullopt;
    }
    return row.bytes(f.slot);
}

// Calculated values belong to one record and one version of the values; the handler runs
// again when either changes. The dataset stays logically const: only the cache is filled.
void ClientDataSet::ensureCalculated() const {
    // kNoRecord also marks an empty cache, hence the last test: without it, having no active
    // record could pass for a cache hit.
    if (m_calculating ||
        (m_calcRecord == m_active && m_calcVersion == m_dataVersion && m_active != kNoRecord)) {
        return;
    }
    // The values are cleared and the cache marked empty before the handler runs. Fields it does
    // not set then read as NULL, and after an exception the next read starts over.
    std::fill(m_calc.begin(), m_calc.end(), Cell());
    m_calcRecord = kNoRecord;
    if (!m_onCalcFields || m_active == kNoRecord) {
        return;
    }
    m_calculating = true;
    try {
        m_onCalcFields(const_cast<ClientDataSet&>(*this));
    } catch (...) {
        m_calculating = false;
        throw;
    }
    m_calculating = false;
    m_calcRecord = m_active;
    m_calcVersion = m_dataVersion;
}

QVariant ClientDataSet::value(int field) const {
    const auto bytes = cell(field);
    return bytes ? decodeValue(fieldDef(field), *bytes) : QVariant();
}

QString ClientDataSet::asString(int field) const {
    const auto bytes = cell(field);
    return bytes ? valueText(fieldDef(field), *bytes) : QString();
}

void ClientDataSet::setValue(int field, const QVariant& value) {
    const FieldInfo& f = m_fields.at(size_t(field));
    const bool null = !value.isValid() || value.isNull();
    if (f.def.isCalculated()) {
        if (!m_calculating) {
            fieldError(field, "cannot be modified");
        }
        m_calc[size_t(f.slot)] = null ? Cell() : Cell(encodeValue(f.def, value));
        return;
    }
    // The handler may not write data fields, because its results are cached for the version of the
    // data it read.
    if (m_calculating || f.def.readOnly) {
        fieldError(field, "cannot be modified");
    }
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert) {
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    m_buffer[size_t(f.slot)] = null ? Cell() : Cell(encodeValue(f.def, value));
    // Makes cached calculated values stale, so the next read of one runs the handler again.
    ++m_dataVersion;
    if (m_state == DataSetState::Edit) {
        notify(DataSetEvent::RecordChanged, m_position);
    }
}

QString ClientDataSet::displayText(int field) const {
    const FieldInfo& f = m_fields.at(size_t(field));
    if (f.getText) {
        return f.getText(Field(const_cast<ClientDataSet*>(this), field));
    }
    return defaultDisplayText(f.def, f.displayFormat, cell(field));
}

QString ClientDataSet::displayText(int position, int field) const {
    if (position < 0 || position >= recordCount()) {
        throw EDatabaseError(QStringLiteral("Record position %1 out of range").arg(position));
    }
    const uint32_t id = m_order[size_t(position)];
    // The record being edited shows its edit buffer, as it does as the current record.
    const uint32_t shown = id == m_editRecord ? kEditBuffer : id;
    // The other overload and any getText handler read through m_active, so it is lent to the
    // wanted record and put back on both ways out. The calculated cache holds one record: with
    // record 7 active, showing a calculated field of record 9 refills the cache for 9, and the
    // next such read of 7 runs the handler again.
    const uint32_t saved = m_active;
    m_active = shown;
    try {
        QString text = displayText(field);
        m_active = saved;
        return text;
    } catch (...) {
        m_active = saved;
        throw;
    }
}

} // namespace kv::dataset

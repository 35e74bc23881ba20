// The dataset's fields, state, navigation and editing. Values and calculated fields are in
// ClientDataSetValues.cpp, order, locate and bookmarks in ClientDataSetIndex.cpp, packets and
// files in ClientDataSetFiles.cpp.
#include "ClientDataSet.h"

#include "dataset/DataSetErrors.h"

#include <algorithm>
#include <cstring>

namespace kv::dataset {

namespace {

// Generations are unique in the process, so a bookmark never passes for another dataset's.
std::atomic<quint64> g_generations{0};

// Increments before returning, so the first generation is 1 and 0 stays free to mean a null
// bookmark or a closed dataset.
quint64 newGeneration() {
    return ++g_generations;
}

} // namespace

ClientDataSet::ClientDataSet() = default;

// Calls the observers directly instead of through notify(), so Destroyed reaches them even while
// controls are disabled. The loop runs over a copy because an observer may remove itself when
// told.
ClientDataSet::~ClientDataSet() {
    const auto observers = m_observers;
    for (DataSetObserver* observer : observers) {
        observer->dataSetChanged(*this, {DataSetEvent::Destroyed});
    }
}

// Rebuilds the whole field layout through setFields() with def at the end, then puts the old
// FieldInfo entries back to keep their labels, formats and handlers. That is sound because adding
// at the end leaves earlier slots as they were: with data field A (slot 0) and calculated C (slot
// 0), a new data field B gets slot 1. The fields count as declared from then on.
void ClientDataSet::addField(const FieldDef& def) {
    checkInactive();
    checkFieldDef(def);
    if (findField(def.name) >= 0) {
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(def.name));
    }
    std::vector<FieldDef> defs;
    for (const FieldInfo& f : m_fields) {
        defs.push_back(f.def);
    }
    defs.push_back(def);
    auto kept = std::move(m_fields);
    setFields(defs, true);
    for (size_t i = 0; i < kept.size(); ++i) {
        m_fields[i] = std::move(kept[i]);
    }
}

// The index goes too, since m_indexFields holds positions in the field list that has just been
// emptied.
void ClientDataSet::clearFields() {
    checkInactive();
    setFields({}, false);
    m_indexFieldNames.clear();
    m_indexFields.clear();
}

// Derives the lookup tables from defs in one pass. Data and calculated fields are numbered
// separately: for A (data), C (calculated), B (data) the slots are 0, 0, 1 and m_dataFields is {0,
// 2}. A data slot is the field's place in a stored row, so existing records must not outlive a
// change of layout.
void ClientDataSet::setFields(const std::vector<FieldDef>& defs, bool declared) {
    m_fields.clear();
    m_dataDefs.clear();
    m_dataFields.clear();
    m_names.clear();
    m_calcCount = 0;
    for (const FieldDef& def : defs) {
        FieldInfo info;
        info.def = def;
        if (def.isCalculated()) {
            info.slot = m_calcCount++;
        } else {
            info.slot = int(m_dataDefs.size());
            m_dataDefs.push_back(def);
            m_dataFields.push_back(int(m_fields.size()));
        }
        m_names.insert(def.name.toCaseFolded(), int(m_fields.size()));
        m_fields.push_back(std::move(info));
    }
    m_fieldsDeclared = declared;
    m_calc.assign(size_t(m_calcCount), Cell());
    m_calcRecord = kNoRecord;
}

// Folds the case as setFields() did for the keys; both sides must fold alike or names stop
// matching.
int ClientDataSet::findField(QStringView name) const {
    return m_names.value(name.toString().toCaseFolded(), -1);
}

Field ClientDataSet::fieldByName(QStringView name) {
    const int index = findField(name);
    if (index < 0) {
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    }
    return Field(this, index);
}

Field ClientDataSet::field(int index) {
    if (index < 0 || index >= fieldCount()) {
        throw EDatabaseError(QStringLiteral("Field index %1 out of range").arg(index));
    }
    return Field(this, index);
}

// Forgets which record was calculated last, so values made by the previous handler are not reused.
void ClientDataSet::setOnCalcFields(CalcFieldsHandler handler) {
    m_onCalcFields = std::move(handler);
    m_calcRecord = kNoRecord;
}

// CalcFields is only reported here and never stored in m_state, so the underlying state is still
// there when the calculation ends.
DataSetState ClientDataSet::state() const {
    return m_calculating ? DataSetState::CalcFields : m_state;
}

void ClientDataSet::checkActive() const {
    if (m_state == DataSetState::Inactive) {
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void ClientDataSet::checkInactive() const {
    if (m_state != DataSetState::Inactive) {
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
}

// Moving, searching and saving post an open edit first.
void ClientDataSet::checkBrowseMode() {
    checkActive();
    if (m_calculating) {
        throw EDatabaseError(
            QStringLiteral("Cannot perform this operation while calculating fields"));
    }
    // post() throws when a required field is empty. The exception leaves through the caller, which
    // has not moved anything yet, and the edit stays open.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        post();
    }
}

void ClientDataSet::createDataSet() {
    checkInactive();
    if (m_dataDefs.empty()) {
        throw EDatabaseError(QStringLiteral("Cannot create a dataset without data fields"));
    }
    resetRecords(RecordStore(int(m_dataDefs.size())));
}

// Opens with store's records, in index order, at the first record.
void ClientDataSet::resetRecords(RecordStore store) {
    // The store must match m_dataDefs, so a caller that changes the fields calls setFields()
    // first.
    m_store = std::move(store);
    m_state = DataSetState::Browse;
    m_buffer.clear();
    m_editRecord = kNoRecord;
    // A new generation makes bookmarks of the previous records invalid, even where a record id
    // occurs again.
    m_generation = newGeneration();
    ++m_dataVersion;
    m_changeCount = 0;
    // Numbering starts at 1 and is then raised past what the store holds: with 3 and 7 stored, the
    // next number is 8. The scan is skipped when no field is AutoInc.
    m_nextAutoInc.assign(m_dataDefs.size(), 1);
    const bool numbered = std::any_of(m_dataDefs.begin(), m_dataDefs.end(), [](const FieldDef& d) {
        return d.type == FieldType::AutoInc;
    });
    for (uint32_t id = 0; numbered && id < m_store.slots(); ++id) {
        if (m_store.contains(id)) {
            noteAutoIncrements(m_store.row(id));
        }
    }
    m_position = -1;
    // Has to come before setCurrent() and isEmpty(), which both read m_order.
    rebuildOrder();
    setCurrent(isEmpty() ? -1 : 0);
    m_bof = true;
    m_eof = isEmpty();
    notify(DataSetEvent::Reset);
}

// A named provider takes precedence over the file name. Either way the load ends in
// resetRecords(), which makes the dataset active.
void ClientDataSet::open() {
    if (isActive()) {
        return;
    }
    if (!m_providerName.isEmpty()) {
        if (m_remoteServer == nullptr) {
            throw EDatabaseError(QStringLiteral("Missing remote server"));
        }
        loadFromBytes(m_remoteServer->getRecords(m_providerName, m_commandText, m_params));
        return;
    }
    if (m_fileName.isEmpty()) {
        throw EDatabaseError(QStringLiteral("Missing data provider or data packet"));
    }
    loadFromFile(m_fileName);
}

void ClientDataSet::close() {
    if (!isActive()) {
        return;
    }
    // The edit is cancelled before saving because saveToFile() goes through checkBrowseMode(),
    // which would post it into the file.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        cancel();
    }
    // Saving comes before anything is dropped, so when it throws the records are still here and
    // the dataset is still open.
    if (!m_fileName.isEmpty() && m_changeCount > 0) {
        saveToFile(m_fileName);
    }
    m_store = RecordStore();
    m_order.clear();
    m_positionsValid = false;
    m_state = DataSetState::Inactive;
    m_generation = 0;
    ++m_dataVersion;
    m_changeCount = 0;
    setCurrent(-1);
    m_bof = m_eof = true;
    notify(DataSetEvent::Reset);
}

void ClientDataSet::emptyDataSet() {
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        cancel();
    }
    // resetRecords() sets the count to zero, so it is carried across by hand. Removing records
    // adds one change, however many there were: 2 earlier changes and 50 records give 3. This
    // makes close() write the emptied table to its file.
    const int changes = m_changeCount + (isEmpty() ? 0 : 1);
    resetRecords(RecordStore(int(m_dataDefs.size())));
    m_changeCount = changes;
}

// Keeps m_position and m_active in step, which also turns field reads from the edit buffer back to
// a stored record. m_order must be up to date; m_bof and m_eof are left to the caller.
void ClientDataSet::setCurrent(int position) {
    m_position = position;
    m_active = position < 0 ? kNoRecord : m_order[size_t(position)];
}

void ClientDataSet::setPosition(int position) {
    // Posting may insert or move a record, so the range check below and the position itself refer
    // to the order after the post.
    checkBrowseMode();
    if (position < 0 || position >= recordCount()) {
        throw EDatabaseError(QStringLiteral("Record position %1 out of range").arg(position));
    }
    setCurrent(position);
    m_bof = m_eof = false;
    notify(DataSetEvent::CurrentChanged, position);
}

void ClientDataSet::first() {
    checkBrowseMode();
    setCurrent(isEmpty() ? -1 : 0);
    m_bof = true;
    m_eof = isEmpty();
    notify(DataSetEvent::CurrentChanged, m_position);
}

// On an empty dataset recordCount() - 1 is -1, which setCurrent() takes as no record.
void ClientDataSet::last() {
    checkBrowseMode();
    setCurrent(recordCount() - 1);
    m_eof = true;
    m_bof = isEmpty();
    notify(DataSetEvent::CurrentChanged, m_position);
}

// At the last record only m_eof changes: the record stays current and no event is sent. With two
// records, the first call moves from 0 to 1 with eof() false, the second stays at 1 and sets
// eof(), so a loop until eof() visits both.
void ClientDataSet::next() {
    checkBrowseMode();
    if (m_position + 1 < recordCount()) {
        setCurrent(m_position + 1);
        m_bof = m_eof = false;
        notify(DataSetEvent::CurrentChanged, m_position);
    } else {
        m_eof = true;
    }
}

void ClientDataSet::prior() {
    checkBrowseMode();
    if (m_position > 0) {
        setCurrent(m_position - 1);
        m_bof = m_eof = false;
        notify(DataSetEvent::CurrentChanged, m_position);
    } else {
        m_bof = true;
    }
}

// m_position keeps pointing at the record that was current, which is where cancel() returns. Only
// m_active switches to the buffer, and nothing enters the store before post().
void ClientDataSet::append() {
    checkBrowseMode();
    m_buffer.assign(m_dataDefs.size(), Cell());
    m_editRecord = kNoRecord;
    m_state = DataSetState::Insert;
    m_active = kEditBuffer;
    ++m_dataVersion;
}

void ClientDataSet::edit() {
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        return;
    }
    if (isEmpty()) {
        append();
        return;
    }
    // Copies the record into the buffer, so the stored row stays untouched until post() and
    // cancel() need only drop the copy. A NULL becomes an empty optional, while an empty text
    // becomes a Cell of zero bytes.
    const RowView row = m_store.row(m_active);
    m_buffer.clear();
    for (size_t i = 0; i < m_dataDefs.size(); ++i) {
        const std::string_view b = row.bytes(int(i));
        m_buffer.push_back(row.isNull(int(i)) ? Cell()
                                              : Cell(QByteArray(b.data(), qsizetype(b.size()))));
    }
    m_editRecord = m_active;
    m_state = DataSetState::Edit;
    m_active = kEditBuffer;
    ++m_dataVersion;
}

[[noreturn]] void ClientDataSet::fieldError(int field, const char* what) const {
    throw EDatabaseError(QStringLiteral("Field '%1' %2")
                             .arg(m_fields[size_t(field)].def.name, QString::fromLatin1(what)));
}

void ClientDataSet::checkRequired() const {
    for (size_t i = 0; i < m_dataDefs.size(); ++i) {
        const FieldDef& def = m_dataDefs[i];
        // An empty AutoInc field passes, because post() fills it afterwards when inserting.
        if (def.required && def.type != FieldType::AutoInc && !m_buffer[i]) {
            fieldError(m_dataFields[i], "must have a value");
        }
    }
}

// Fills only fields left NULL, so a number set by the user is kept. The counter itself moves in
// noteAutoIncrements() after the record is stored. It is 64 bits wide so that it can stand at
// 2147483648 once INT32_MAX is used, and be refused here instead of wrapping.
void ClientDataSet::assignAutoIncrements() {
    for (size_t i = 0; i < m_dataDefs.size(); ++i) {
        if (m_dataDefs[i].type == FieldType::AutoInc && !m_buffer[i]) {
            if (m_nextAutoInc[i] > INT32_MAX) {
                fieldError(m_dataFields[i], "has no number left to give");
            }
            const auto n = int32_t(m_nextAutoInc[i]);
            m_buffer[i] = QByteArray(reinterpret_cast<const char*>(&n), sizeof n);
        }
    }
}

// Only ever raises the counter: with 5 next, a stored 9 makes it 10 and a stored 2 leaves it at 5.
// memcpy reads the number without assuming that the row's bytes are aligned.
void ClientDataSet::noteAutoIncrements(RowView row) {
    for (size_t i = 0; i < m_dataDefs.size(); ++i) {
        if (m_dataDefs[i].type == FieldType::AutoInc && !row.isNull(int(i))) {
            int32_t n;
            std::memcpy(&n, row.bytes(int(i)).data(), sizeof n);
            m_nextAutoInc[i] = std::max(m_nextAutoInc[i], int64_t(n) + 1);
        }
    }
}

// Relies on m_buffer having one cell for each data field, in slot order.
RowBuilder ClientDataSet::buildRecord() const {
    RowBuilder row(int(m_dataDefs.size()));
    for (const Cell& cell : m_buffer) {
        if (cell) {
            row.append(std::string_view(cell->constData(), size_t(cell->size())));
        } else {
            row.appendNull();
        }
    }
    return row;
}

void ClientDataSet::post() {
    checkActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert) {
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    // The checks that can refuse the values run before the store or the order changes, so a
    // refusal leaves the edit open with its buffer.
    checkRequired();
    if (m_state == DataSetState::Insert) {
        assignAutoIncrements();
    }
    const RowBuilder record = buildRecord();
    const bool inserting = m_state == DataSetState::Insert;
    uint32_t id = m_editRecord;
    int from = m_position;
    if (inserting) {
        id = m_store.add(record);
        from = -1;
    } else {
        m_store.replace(id, record);
        // The edited record leaves the order before its new place is sought, since the binary
        // search in insertPosition() needs the rest to be sorted and this record's key may have
        // changed.
        m_order.erase(m_order.begin() + from);
    }
    noteAutoIncrements(m_store.row(id));
    const int to = insertPosition(id);
    m_order.insert(m_order.begin() + to, id);
    m_positionsValid = false;
    m_state = DataSetState::Browse;
    m_buffer.clear();
    m_editRecord = kNoRecord;
    ++m_dataVersion;
    ++m_changeCount;
    setCurrent(to);
    m_bof = m_eof = false;
    if (inserting) {
        notify(DataSetEvent::RecordInserted, to);
    } else if (from == to) {
        notify(DataSetEvent::RecordChanged, to);
    } else {
        notify(DataSetEvent::Reset); // the index moved it
    }
}

void ClientDataSet::cancel() {
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert) {
        return;
    }
    const bool editing = m_state == DataSetState::Edit;
    m_state = DataSetState::Browse;
    m_buffer.clear();
    m_editRecord = kNoRecord;
    ++m_dataVersion;
    // Makes m_active a stored record again, or none. m_position was not touched by append() or
    // edit(), so this returns to the earlier record, or to -1 in an empty dataset.
    setCurrent(std::min(m_position, recordCount() - 1));
    if (editing) {
        notify(DataSetEvent::RecordChanged, m_position);
    }
}

// During an insert this only discards the new record. During an edit the changes are dropped first
// and the stored record is then deleted.
void ClientDataSet::deleteRecord() {
    checkActive();
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    cancel();
    if (isEmpty()) {
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    const int at = m_position;
    m_store.remove(m_order[size_t(at)]);
    m_order.erase(m_order.begin() + at);
    m_positionsValid = false;
    ++m_dataVersion;
    ++m_changeCount;
    // The following record moves into the gap and becomes current; after the last one is deleted,
    // the one before it does. Of three records, deleting position 2 leaves 1 current, and deleting
    // the only record gives -1.
    setCurrent(std::min(at, recordCount() - 1));
    m_bof = false;
    m_eof = isEmpty();
    notify(DataSetEvent::RecordDeleted, at);
}

void ClientDataSet::disableControls() {
    m_disabled.fetch_add(1, std::memory_order_acq_rel);
}

void ClientDataSet::enableControls() {
    // The loop lowers the counter but not below zero, so a surplus call does nothing. A failed
    // exchange reloads count. Afterwards count holds the value before the decrement, so 1 means
    // this call ended the outermost disable.
    int count = m_disabled.load(std::memory_order_acquire);
    while (count > 0 &&
           !m_disabled.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    if (count == 1 && m_changedWhileDisabled) {
        // Cleared before notify(), which no longer suppresses events because the counter has
        // already reached zero.
        m_changedWhileDisabled = false;
        notify(DataSetEvent::Reset);
    }
}

void ClientDataSet::addObserver(DataSetObserver* observer) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void ClientDataSet::removeObserver(DataSetObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

// While controls are disabled the kind and position are dropped and only the flag remains, so many
// changes end as the single Reset sent by enableControls().
void ClientDataSet::notify(DataSetEvent::Kind kind, int position) {
    if (controlsDisabled()) {
        m_changedWhileDisabled = true;
        return;
    }
    const auto observers = m_observers; // an observer may leave while it is told
    for (DataSetObserver* observer : observers) {
        observer->dataSetChanged(*this, {kind, position});
    }
}

} // namespace kv::dataset

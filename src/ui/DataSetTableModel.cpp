/*
 * Turns a dataset's change events into the row signals Qt's views expect. A reload caches the
 * visible field numbers and the row count, while cell texts and header labels are read from the
 * dataset on demand. An insertion or deletion of one record moves the cached count between the
 * begin and end calls; what cannot be mapped to one row resets the whole model. The model observes
 * the dataset from construction until either of the two is destroyed.
 */
#include "DataSetTableModel.h"

#include <exception>

namespace kv {

using dataset::DataSetEvent;
using dataset::FieldType;

DataSetTableModel::DataSetTableModel(dataset::ClientDataSet* dataSet, QObject* parent)
    : QAbstractTableModel(parent), m_dataSet(dataSet) {
    m_dataSet->addObserver(this);
    reload();
}

DataSetTableModel::~DataSetTableModel() {
    if (m_dataSet) {
        m_dataSet->removeObserver(this);
    }
}

// Needs beginResetModel and endResetModel around it once a view may be attached; only the
// constructor calls it bare. Without a dataset it leaves no columns and no rows.
void DataSetTableModel::reload() {
    m_columns.clear();
    m_rows = 0;
    m_failureReported = false;
    if (!m_dataSet) {
        return;
    }
    for (int f = 0; f < m_dataSet->fieldCount(); ++f) {
        if (m_dataSet->field(f).isVisible()) {
            m_columns.push_back(f);
        }
    }
    m_rows = m_dataSet->isActive() ? m_dataSet->recordCount() : 0;
}

void DataSetTableModel::reset() {
    beginResetModel();
    reload();
    endResetModel();
}

void DataSetTableModel::refreshColumns() {
    reset();
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

// After an insertion at 2, row 1 still reads record 1 and the view's old row 2 reads record 3.
// After a deletion at 2, row 2 gives -1 and old row 3 reads record 2.
int DataSetTableModel::recordPosition(int row) const {
    if (m_changedAt < 0 || row < m_changedAt) {
        return row;
    }
    if (m_shift < 0 && row == m_changedAt) {
        return -1; // the deleted record
    }
    return row + (m_shift > 0 ? 1 : -1);
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
    if (!m_dataSet || !index.isValid() || index.row() >= m_rows ||
        index.column() >= columnCount() || m_dataSet->controlsDisabled()) {
        return {};
    }
    const int position = recordPosition(index.row());
    if (position < 0) {
        return {};
    }
    const int field = m_columns[size_t(index.column())];
    if (role == Qt::TextAlignmentRole) {
        switch (m_dataSet->fieldDef(field).type) {
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::AutoInc:
        case FieldType::Float:
        case FieldType::Decimal:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        default:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        }
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    try {
        return m_dataSet->displayText(position, field);
    } catch (const std::exception&) {
        // Not through the view's painting: from an event of its own, to the application's hook.
        if (!m_failureReported) {
            m_failureReported = true;
            // The queued call needs a non-const object as its context, hence the cast in this
            // const method.
            QMetaObject::invokeMethod(
                const_cast<DataSetTableModel*>(this),
                [failure = std::current_exception()] { std::rethrow_exception(failure); },
                Qt::QueuedConnection);
        }
        return {};
    }
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    if (!m_dataSet || section < 0 || section >= columnCount()) {
        return {};
    }
    return m_dataSet->field(m_columns[size_t(section)]).displayLabel();
}

void DataSetTableModel::dataSetChanged(dataset::ClientDataSet& dataSet, const DataSetEvent& event) {
    const int p = event.position;
    switch (event.kind) {
    case DataSetEvent::Destroyed:
        // The pointer is cleared so that the destructor does not deregister from a dataset that is
        // gone.
        beginResetModel();
        m_dataSet = nullptr;
        reload();
        endResetModel();
        return;
    case DataSetEvent::RecordInserted:
        // One row is announced only if the dataset holds exactly one record more than the cached
        // count. Position p may equal m_rows, which appends.
        if (p >= 0 && p <= m_rows && m_rows + 1 == dataSet.recordCount()) {
            m_changedAt = p;
            m_shift = 1;
            beginInsertRows(QModelIndex(), p, p);
            // Ends the shift before endInsertRows, during which views may already read the new
            // rows.
            m_changedAt = -1;
            ++m_rows;
            endInsertRows();
            return;
        }
        break;
    case DataSetEvent::RecordDeleted:
        if (p >= 0 && p < m_rows && m_rows - 1 == dataSet.recordCount()) {
            m_changedAt = p;
            m_shift = -1;
            beginRemoveRows(QModelIndex(), p, p);
            m_changedAt = -1;
            --m_rows;
            endRemoveRows();
            return;
        }
        break;
    case DataSetEvent::RecordChanged:
        // Without a visible column there is no last cell to name, so nothing is signalled.
        if (p >= 0 && p < m_rows && !m_columns.empty()) {
            Q_EMIT dataChanged(index(p, 0), index(p, columnCount() - 1));
        }
        return;
    case DataSetEvent::CurrentChanged:
        return;
    case DataSetEvent::Reset:
        break;
    }
    reset(); // anything else: start over
}

} // namespace kv

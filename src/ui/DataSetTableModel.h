#pragma once

#include "dataset/ClientDataSet.h"
#include "dataset/DataSetObserver.h"

#include <QAbstractTableModel>

#include <vector>

namespace kv {

// A table over a client dataset for item views: one row per record in the dataset's index
// order, one column per visible field. DisplayRole is the field's display text (its get-text
// handler or display format), the header its display label; numbers align right. Follows the
// dataset as it changes; while the dataset's controls are disabled the model reads nothing
// (cells are empty and the row count stays) and it resets once when they are enabled again.
//
//   DataSetTableModel model(&storage.getOrderHeaders());
//   tableView->setModel(&model);
//
// A get-text handler that throws leaves its cell empty; the exception is thrown again from a
// queued call, where the application's exception hook receives it, once per reset.
class DataSetTableModel : public QAbstractTableModel, private dataset::DataSetObserver {
    Q_OBJECT

public:
    explicit DataSetTableModel(dataset::ClientDataSet* dataSet, QObject* parent = nullptr);
    ~DataSetTableModel() override;

    // Null once the dataset is destroyed.
    dataset::ClientDataSet* dataSet() const { return m_dataSet; }
    // The field a column shows.
    int fieldOfColumn(int column) const { return m_columns.at(size_t(column)); }
    // Takes the fields' visibility anew (the model reads it only when it resets).
    void refreshColumns();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void dataSetChanged(dataset::ClientDataSet& dataSet,
                        const dataset::DataSetEvent& event) override;
    void reload();
    void reset();
    int recordPosition(int row) const;

    dataset::ClientDataSet* m_dataSet;
    std::vector<int> m_columns;
    int m_rows = 0;
    // The dataset tells of an insertion or deletion once it is made, but views ask about the
    // rows as they were until endInsertRows/endRemoveRows: meanwhile rows from m_changedAt on
    // are m_shift positions off (+1 past an inserted record, -1 past a deleted one, which
    // itself has nothing to show).
    int m_changedAt = -1;
    int m_shift = 0;
    mutable bool m_failureReported = false;
};

} // namespace kv

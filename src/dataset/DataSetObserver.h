#pragma once

namespace kv::dataset {

class ClientDataSet;

// What changed in a dataset, for the views bound to it. Positions are in index order.
struct DataSetEvent {
    enum Kind {
        Reset,          // anything may have changed: fields, records, order (open, close,
                        // load, index, emptying, or changes made while controls were disabled)
        RecordInserted, // a new record now at position
        RecordChanged,  // the values of the record at position (posted or being edited)
        RecordDeleted,  // the record that was at position is gone
        CurrentChanged, // the current record moved to position
        Destroyed,      // the dataset is being destroyed; forget it
    };
    Kind kind;
    int position = -1;
};

// A view of a dataset. Events arrive on the thread that changes the dataset, right after the
// change; none arrive while controls are disabled, and one Reset follows when they are
// enabled again if anything changed meanwhile.
class DataSetObserver {
public:
    virtual ~DataSetObserver() = default;
    virtual void dataSetChanged(ClientDataSet& dataSet, const DataSetEvent& event) = 0;
};

} // namespace kv::dataset

#pragma once

#include "dataset/DataPacket.h"
#include "dataset/DataSetObserver.h"
#include "dataset/DataSetProvider.h"
#include "dataset/Field.h"
#include "dataset/FieldDef.h"
#include "dataset/RecordStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::dataset {

enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

// Fills the calculated fields of the active record: reads any field, sets the calculated ones.
using CalcFieldsHandler = std::function<void(ClientDataSet& dataSet)>;

// A record's identity: valid until the dataset is closed, emptied or loaded again, whatever
// the index does meanwhile.
struct Bookmark {
    quint64 generation = 0;
    quint32 record = UINT32_MAX;
    bool isNull() const { return generation == 0; }
    bool operator==(const Bookmark&) const = default;
};

// An in-memory table with a current record: fields (data and calculated), records appended and
// edited through an edit buffer, an index that orders the records without copying them,
// locate, bookmarks, and the XML data packet and binary formats in bytes and files.
//
//   ClientDataSet ds;
//   ds.addField(FieldDef::integer("AAPPID"));
//   ds.addField(FieldDef::text("ACAPTION", 255));
//   ds.createDataSet();
//   ds.append(); ds.fieldByName(u"AAPPID").setValue(1); ds.post();
//   ds.setIndexFieldNames(QStringLiteral("ACAPTION"));
//   ds.saveToFile(path);                           // binary, or an XML packet for "*.xml"
//
// Not thread-safe: one thread at a time uses a dataset. Without bound views it holds no
// thread affinity; with them, it is used on their thread, except between disableControls and
// enableControls (views then show nothing and read nothing).
class ClientDataSet {
public:
    ClientDataSet();
    ~ClientDataSet();
    ClientDataSet(const ClientDataSet&) = delete;
    ClientDataSet& operator=(const ClientDataSet&) = delete;

    // Fields, defined while the dataset is closed. Without any, loading takes a packet's.
    // Adds a field after the others; throws EDatabaseError for a bad definition or a name taken.
    void addField(const FieldDef& def);
    void clearFields();
    int fieldCount() const { return int(m_fields.size()); }
    const FieldDef& fieldDef(int index) const { return m_fields.at(size_t(index)).def; }
    // The field named name in any letter case, or -1.
    int findField(QStringView name) const;
    // Throws EDatabaseError "Field 'X' not found".
    Field fieldByName(QStringView name);
    Field field(int index);
    // Runs whenever calculated values of a record are read (once per record and change).
    void setOnCalcFields(CalcFieldsHandler handler);

    DataSetState state() const;
    bool isActive() const { return m_state != DataSetState::Inactive; }
    // Opens the dataset empty, from its fields. Throws EDatabaseError when it is open or has
    // no data field.
    void createDataSet();
    // Fetches the records from the provider when one is named, else loads fileName(); throws
    // EDatabaseError when there is neither, and what the provider or the file throws.
    void open();
    // Cancels an edit; writes the records to fileName() when it is set and changes were made
    // (a failure throws and leaves the dataset open); drops the records. Fields stay.
    void close();
    void emptyDataSet();
    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& path) { m_fileName = path; }
    // Posts and deletions since the dataset was created or loaded.
    int changeCount() const { return m_changeCount; }

    int recordCount() const { return int(m_order.size()); }
    bool isEmpty() const { return m_order.empty(); }
    // The current record's position in index order, -1 when there is none.
    int position() const { return m_position; }
    void setPosition(int position);
    void first();
    void last();
    void next();
    void prior();
    // Whether first() or prior() at the first record, or next() at the last, was the last move.
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // A new record in the edit buffer, placed by the index when posted.
    void append();
    // Edits the current record (appends when there is none).
    void edit();
    // Stores the edit buffer. Throws EDatabaseError "Field 'X' must have a value" for a
    // required field left NULL; the edit stays open.
    void post();
    void cancel();
    void deleteRecord();

    // The active record's values; see Field.
    bool isNull(int field) const { return !cell(field).has_value(); }
    QVariant value(int field) const;
    void setValue(int field, const QVariant& value);
    QString asString(int field) const;
    QString displayText(int field) const;
    // The display text of a field of the record at position, leaving the current record.
    QString displayText(int position, int field) const;

    // Moves to the first record in index order whose fields ("A;B") equal values, exactly;
    // false when there is none, and the current record stays.
    bool locate(const QString& fieldNames, const QVariantList& values);
    // Orders the records by the fields "A;B;C" ascending, NULL first, stable for equal keys;
    // texts by code point. Empty: the order records were added in. The current record stays.
    void setIndexFieldNames(const QString& fieldNames);
    const QString& indexFieldNames() const { return m_indexFieldNames; }

    Bookmark bookmark() const;
    bool bookmarkValid(const Bookmark& mark) const;
    // Throws EDatabaseError "Record not found" for a bookmark no longer valid.
    void gotoBookmark(const Bookmark& mark);

    // Nestable; views get no events while disabled, and one Reset at the end if needed.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disabled.load(std::memory_order_acquire) > 0; }
    void addObserver(DataSetObserver* observer);
    void removeObserver(DataSetObserver* observer);

    // The name other parts know the dataset by ("cdsDOMAINS").
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // With a provider named, open() fetches the records from the remote server's provider of
    // that name for the command text and its parameters; the dataset does not own the server.
    const QString& providerName() const { return m_providerName; }
    void setProviderName(const QString& name) { m_providerName = name; }
    const QString& commandText() const { return m_commandText; }
    void setCommandText(const QString& text) { m_commandText = text; }
    ProviderParams& params() { return m_params; }
    const ProviderParams& params() const { return m_params; }
    DataSetProvider* remoteServer() const { return m_remoteServer; }
    void setRemoteServer(DataSetProvider* server) { m_remoteServer = server; }

    // The data fields the dataset declares, or none when it takes a packet's own.
    const std::vector<FieldDef>* declaredFields() const {
        return m_fieldsDeclared ? &m_dataDefs : nullptr;
    }
    // As loadFromBytes, with the packet read already (readDataPacket with declaredFields()),
    // so that the reading may happen on another thread.
    void loadPacket(DataPacket packet);

    // Replaces fields (unless defined) and records with a packet's, XML or binary by content.
    // Throws EDataPacketError; the dataset is then as it was.
    void loadFromBytes(const QByteArray& bytes);
    // As loadFromBytes; EFOpenError when the file cannot be read or passes kMaxPacketBytes.
    void loadFromFile(const QString& path);
    // The data fields and records in the order they were added (posts an open edit).
    QByteArray saveToBytes(DataPacketFormat format);
    // Replaces the file in one step; EOSError when it cannot be written.
    void saveToFile(const QString& path, DataPacketFormat format);
    void saveToFile(const QString& path) { saveToFile(path, formatForFileName(path)); }
    // An XML packet for a name ending in ".xml" (any case), the binary format for any other.
    static DataPacketFormat formatForFileName(const QString& path);

private:
    friend class Field;

    static constexpr uint32_t kNoRecord = UINT32_MAX;
    static constexpr uint32_t kEditBuffer = UINT32_MAX - 1;

    struct FieldInfo {
        FieldDef def;
        int slot = 0; // among the data fields (record order) or among the calculated ones
        QString displayLabel;
        QString displayFormat;
        GetTextHandler getText;
        bool visible = true;
    };
    // A value outside the store: the edit buffer and calculated values.
    using Cell = std::optional<QByteArray>;

    // ClientDataSet.cpp: state, navigation, editing
    void checkActive() const;
    void checkInactive() const;
    void checkBrowseMode();
    void setFields(const std::vector<FieldDef>& defs, bool declared);
    void setCurrent(int position);
    void resetRecords(RecordStore store);
    void notify(DataSetEvent::Kind kind, int position = -1);
    RowBuilder buildRecord() const;
    void checkRequired() const;
    void assignAutoIncrements();
    void noteAutoIncrements(RowView row);
    [[noreturn]] void fieldError(int field, const char* what) const;

    // ClientDataSetValues.cpp: values of the active record, calculated fields
    std::optional<std::string_view> cell(int field) const;
    void ensureCalculated() const;

    // ClientDataSetIndex.cpp: order, locate, bookmarks
    std::vector<int> parseFieldList(const QString& names, const char* purpose) const;
    int compareRecords(uint32_t a, uint32_t b) const;
    void rebuildOrder();
    int insertPosition(uint32_t id) const;
    int positionOf(uint32_t id) const;

    std::vector<FieldInfo> m_fields;
    std::vector<FieldDef> m_dataDefs; // the data fields, in record order
    std::vector<int> m_dataFields;    // their field indexes
    QHash<QString, int> m_names;      // case-folded name to field index
    int m_calcCount = 0;
    bool m_fieldsDeclared = false;
    CalcFieldsHandler m_onCalcFields;

    DataSetState m_state = DataSetState::Inactive;
    RecordStore m_store;
    quint64 m_generation = 0;
    std::vector<uint32_t> m_order;             // record ids in index order
    mutable std::vector<uint32_t> m_positions; // record id to position, when valid
    mutable bool m_positionsValid = false;
    std::vector<int> m_indexFields;
    QString m_indexFieldNames;
    int m_position = -1;
    bool m_bof = true;
    bool m_eof = true;
    std::vector<int64_t> m_nextAutoInc; // per data field

    std::vector<Cell> m_buffer;
    uint32_t m_editRecord = kNoRecord;
    // Whose values fields read: a record id, kEditBuffer or kNoRecord.
    mutable uint32_t m_active = kNoRecord;
    // Bumped by every change of values, so calculated values know when they are stale.
    quint64 m_dataVersion = 0;

    mutable std::vector<Cell> m_calc;
    mutable uint32_t m_calcRecord = kNoRecord;
    mutable quint64 m_calcVersion = 0;
    mutable bool m_calculating = false;

    std::atomic<int> m_disabled{0};
    bool m_changedWhileDisabled = false;
    std::vector<DataSetObserver*> m_observers;
    QString m_fileName;
    int m_changeCount = 0;
    QString m_name;
    QString m_providerName;
    QString m_commandText;
    ProviderParams m_params;
    DataSetProvider* m_remoteServer = nullptr;
};

} // namespace kv::dataset

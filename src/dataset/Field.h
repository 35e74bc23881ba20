#pragma once

#include "dataset/FieldDef.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

namespace kv::dataset {

class ClientDataSet;
class Field;

// The display text of a field's value for the record being shown: the field reads that
// record's values, and so do the other fields of field.dataSet().
using GetTextHandler = std::function<QString(const Field& field)>;

// One field of a dataset, reading and writing the dataset's active record: the current record,
// the record being edited, or the record a view or calculation is looking at. A small handle:
// copy it freely while its dataset lives and keeps its fields.
//
//   ds.fieldByName("ACAPTION").asString();
//   ds.edit(); ds.fieldByName("ORDNO").setValue(QStringLiteral("A1")); ds.post();
class Field {
public:
    Field(ClientDataSet* dataSet, int index) : m_dataSet(dataSet), m_index(index) {}

    ClientDataSet& dataSet() const { return *m_dataSet; }
    int index() const { return m_index; }
    const FieldDef& def() const;
    const QString& name() const { return def().name; }
    FieldType type() const { return def().type; }

    bool isNull() const;
    // Integers as int (large ones as qlonglong), floats and decimals as double, texts and memos
    // as QString, blobs as QByteArray, timestamps as QDateTime (UTC), booleans as bool; NULL
    // as an invalid QVariant.
    QVariant value() const;
    // The value as text (see valueText in Values.h); empty for NULL.
    QString asString() const;
    // Numbers (rounded), booleans and number texts; 0 for NULL. Throws EDatabaseError when
    // the value is not a number.
    qint64 asInteger() const;
    double asFloat() const;
    bool asBoolean() const;
    QDateTime asDateTime() const;
    // Blob bytes, or a text's UTF-8.
    QByteArray asBytes() const;
    // The text a view shows: the get-text handler's, or the display format's.
    QString displayText() const;

    // In edit or insert state (calculated fields: while the calculation runs). Converts the
    // value to the field's type; an invalid QVariant sets NULL. Throws EDatabaseError.
    void setValue(const QVariant& value) const;
    void clear() const { setValue(QVariant()); }

    // How views show the field.
    QString displayLabel() const;
    void setDisplayLabel(const QString& label) const;
    QString displayFormat() const;
    void setDisplayFormat(const QString& format) const;
    void setOnGetText(GetTextHandler handler) const;
    bool isVisible() const;
    void setVisible(bool visible) const;

private:
    ClientDataSet* m_dataSet;
    int m_index;
};

} // namespace kv::dataset

/*
 * Supplies the field list, records and packet bytes that the dataset tests start from, and reads a
 * whole dataset back as plain lists that can be compared. Records are added through the dataset's
 * own append, setValue and post, so required fields and automatic numbering apply to test data as
 * well. A packet file that can't be opened raises an exception instead of passing empty bytes on
 * to a test.
 */
#include "DataSetTestSupport.h"

#include <QFile>

#include <stdexcept>

namespace kv::test {

using dataset::FieldDef;

std::vector<FieldDef> userMenuFields() {
    return {FieldDef::integer(QStringLiteral("AAPPID")),
            FieldDef::integer(QStringLiteral("AMASTERAPPID")),
            FieldDef::text(QStringLiteral("AAPPNAME"), 100),
            FieldDef::text(QStringLiteral("ACOMMANDURL"), 255),
            FieldDef::blob(QStringLiteral("AICON")),
            FieldDef::text(QStringLiteral("ACAPTION"), 255),
            FieldDef::text(QStringLiteral("ACLASSID"), 38),
            FieldDef::text(QStringLiteral("ADISPINTF"), 255),
            FieldDef::memo(QStringLiteral("AHELPTEXT"))};
}

void appendRecord(dataset::ClientDataSet& ds, const QVariantList& values) {
    ds.append();
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values[i].isValid()) { // a new record's fields are NULL already
            ds.setValue(int(i), values[i]);
        }
    }
    ds.post();
}

std::vector<QVariantList> allValues(dataset::ClientDataSet& ds) {
    std::vector<QVariantList> rows;
    // The walk moves the current record and stops at the end, so a caller that needs a certain
    // position must move there afterwards.
    for (ds.first(); !ds.eof(); ds.next()) {
        QVariantList row;
        for (int f = 0; f < ds.fieldCount(); ++f) {
            row << ds.value(f);
        }
        rows.push_back(row);
    }
    return rows;
}

QByteArray dataPacketFile(const QString& relative) {
    QFile file(QStringLiteral(KVEBIZ_TEST_DATA "/dataset/") + relative);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing test file " + relative.toStdString());
    }
    return file.readAll();
}

} // namespace kv::test

#pragma once

#include "dataset/ClientDataSet.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <vector>

namespace kv::test {

// The nine columns of the user-menu dataset, in their order.
std::vector<dataset::FieldDef> userMenuFields();

// Appends and posts one record with values for the first values.size() fields; invalid
// QVariants leave their fields NULL.
void appendRecord(dataset::ClientDataSet& ds, const QVariantList& values);

// Every record's values in the current order, one list per record (NULL as invalid QVariant).
std::vector<QVariantList> allValues(dataset::ClientDataSet& ds);

// The file of tests/data/dataset/<relative>.
QByteArray dataPacketFile(const QString& relative);

} // namespace kv::test

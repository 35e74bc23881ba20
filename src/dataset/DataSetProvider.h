#pragma once

#include "soap/AppServerContract.h"

#include <QByteArray>
#include <QString>

namespace kv::dataset {

// Where a dataset opens from: a server holding named providers, each answering a command text
// and its parameters with a data packet (see TSoapConnection).
class DataSetProvider {
public:
    virtual ~DataSetProvider() = default;
    // The packet provider answers for commandText and params. Throws what its transport throws.
    virtual QByteArray getRecords(const QString& providerName, const QString& commandText,
                                  const ProviderParams& params) = 0;
};

} // namespace kv::dataset

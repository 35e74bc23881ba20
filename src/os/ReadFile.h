#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// The whole content of the file at path. A file larger than maxSize (when maxSize is not -1)
// is refused. Throws EFOpenError "Cannot open file "<path>". <reason>".
QByteArray readWholeFile(const QString& path, qint64 maxSize = -1);

} // namespace kv

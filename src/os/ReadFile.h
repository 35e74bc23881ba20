#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// The whole content of the regular file at path. A file larger than maxSize (when maxSize is not
// -1) is refused, and so is anything that is not a regular file (a FIFO, a device such as
// /dev/zero), which could block or never end. Throws EFOpenError "Cannot open file "<path>".
// <reason>".
QByteArray readWholeFile(const QString& path, qint64 maxSize = -1);

} // namespace kv

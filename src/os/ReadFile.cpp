#include "ReadFile.h"

#include "common/Exceptions.h"

#include <QFile>

namespace kv {

QByteArray readWholeFile(const QString& path, qint64 maxSize) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    }
    if (maxSize < 0) {
        return file.readAll();
    }
    if (file.size() > maxSize) {
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". It is larger than %2 bytes")
                              .arg(path)
                              .arg(maxSize));
    }
    return file.read(maxSize + 1);
}

} // namespace kv

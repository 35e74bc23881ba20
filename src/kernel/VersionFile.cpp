/*
 * Splits a version file into lines and compares its first with a given revision.
 */
#include "VersionFile.h"

#include <QRegularExpression>

namespace kv {

QString newerRevisionLocation(const QByteArray& versionFile, int currentRevision) {
    // CR LF stands first in the pattern, or it would count as two line ends.
    const QStringList lines =
        QString::fromUtf8(versionFile).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (lines.size() < 2) {
        throw EVersionFileError(QStringLiteral("The version file names no package"));
    }
    bool ok = false;
    int available = lines.at(0).trimmed().toInt(&ok);
    if (!ok) {
        available = 0;
    }
    return currentRevision < available ? lines.at(1) : QString();
}

} // namespace kv

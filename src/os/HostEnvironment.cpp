/*
 * Gathers the paths the program depends on from the running process, the user's folders and the
 * environment. Both folders end in a slash, so a file name can be appended directly.
 */
#include "HostEnvironment.h"

#include "os/ProtectedData.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kv {

QString withTrailingSeparator(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

HostEnvironment HostEnvironment::current() {
    HostEnvironment env;
    env.programFile = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    env.tempFolder = withTrailingSeparator(QDir::tempPath());
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Checked before the slash is added, since an empty path would turn into "/".
    if (downloads.isEmpty()) {
        downloads = QDir::homePath();
    }
    env.downloadFolder = withTrailingSeparator(downloads);
    env.keyFile = ProtectedData::defaultKeyFile();
    // OpenSSL's own variable for another trust store (a company's root, a test platform).
    env.caFile = qEnvironmentVariable("SSL_CERT_FILE");
    return env;
}

} // namespace kv

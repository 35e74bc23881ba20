#include "PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

QString withoutTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    return path;
}

bool othersCanWrite(const QString& folder) {
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

} // namespace

QString makePrivateFolder(const QString& folder) {
    QString path = withoutTrailingSeparators(folder);
    const QString parent = path.left(path.lastIndexOf(u'/') + 1);
    if (!parent.isEmpty() && othersCanWrite(parent)) {
        path += QStringLiteral("-%1").arg(::geteuid());
    }
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(parent);
        // Made with its final mode: there is no moment in which others could open it.
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
    return path + u'/';
}

void checkPrivateFolder(const QString& folder) {
    const QString path = withoutTrailingSeparators(folder);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return;
    }
    const char* fault = nullptr;
    if (!S_ISDIR(st.st_mode)) {
        fault = "is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        fault = "belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        fault = "is open to other users";
    }
    if (fault != nullptr) {
        throw EPrivateFolderError(
            QStringLiteral("The folder \"%1\" %2. The agent keeps applets and session files in "
                           "it, so it must belong to you alone (mode 0700): remove it, or correct "
                           "its owner and mode.")
                .arg(path, QString::fromLatin1(fault)));
    }
}

} // namespace kv

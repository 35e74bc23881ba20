#include "PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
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

// A folder of an XDG variable when it names an absolute path, else the default below $HOME.
QString xdgFolder(const char* variable, const QString& underHome) {
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value)) {
        return withoutTrailingSeparators(value);
    }
    return QDir::homePath() + u'/' + underHome;
}

// "kvebizcc" in base, made when missing; empty when it is not this user's alone. A folder of
// the user's own whose mode was widened is narrowed again: nobody else could have made it.
QString ownFolderIn(const QString& base) {
    const QString path = base + QStringLiteral("/kvebizcc");
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        QDir().mkpath(base);
        if (::mkdir(name.constData(), 0700) != 0 || ::lstat(name.constData(), &st) != 0) {
            return QString();
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return QString();
    }
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        return QString();
    }
    return path;
}

bool foreignOwner(const struct stat& st) {
    return st.st_uid != ::geteuid() && st.st_uid != 0;
}

// Whether another user could put a name into path or take one away: it may be written by
// others (or its group), or it, or the link it is, belongs to someone other than this user
// and root.
bool othersCanPlantIn(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode) && foreignOwner(st)) {
        return true;
    }
    if (::stat(name.constData(), &st) != 0) {
        return true; // a dangling link: where it points can still be made
    }
    return (st.st_mode & (S_IWOTH | S_IWGRP)) != 0 || foreignOwner(st);
}

} // namespace

bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(withoutTrailingSeparators(path)).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString userOwnFolder() {
    for (const QString& base : {xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")),
                                xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"))}) {
        const QString folder = ownFolderIn(base);
        if (!folder.isEmpty()) {
            return folder;
        }
    }
    // mkdtemp picks a name nobody had and makes the folder 0700 in one step.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kvebizcc-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        return QString();
    }
    return QFile::decodeName(pattern);
}

QString makePrivateFolder(const QString& folder) {
    QString path = withoutTrailingSeparators(folder);
    // Where a name on the way could come from: the nearest folder that exists above a missing
    // one, or the parent of the folder itself.
    QString place = path;
    struct stat st {};
    while (place.size() > 1 && ::lstat(QFile::encodeName(place).constData(), &st) != 0) {
        place = place.left(qMax<qsizetype>(place.lastIndexOf(u'/'), 1));
    }
    if (place == path) {
        place = path.left(qMax<qsizetype>(path.lastIndexOf(u'/'), 1));
    }
    if (path.startsWith(u'/') && place != path && othersCanPlantIn(place)) {
        const QString own = userOwnFolder();
        if (!own.isEmpty()) {
            path = own + path.mid(path.lastIndexOf(u'/'));
        }
    }
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        QDir().mkpath(path.left(path.lastIndexOf(u'/') + 1));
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

/*
 * Decides between settings kept beside the program and the installed layout of system and user
 * files, from what exists on disk and who may write there. The choice only returns paths; creating
 * the user's folder is a separate step needed before a first save.
 */
#include "SettingsFiles.h"

#include "common/BuildConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

// Whether the folder's permission bits let this user add a file, and the system agrees. Root
// may write anywhere, but a folder closed by its bits is not meant for settings: root running
// an agent from one gets the installed layout too.
bool userMayWrite(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // Adding a file to a folder takes both write and search permission, hence the two flags.
    if (::stat(path.constData(), &st) != 0 || ::access(path.constData(), W_OK | X_OK) != 0) {
        return false;
    }
    // Only one class of bits applies, as in the system's own check: an owner without the write bit
    // is refused even if the group has it. This also stops root in its own folder with mode 0555,
    // which access() alone would let through.
    if (st.st_uid == ::geteuid()) {
        return (st.st_mode & S_IWUSR) != 0;
    }
    bool inGroup = st.st_gid == ::getegid();
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(count > 0 ? count : 0));
    // The groups count only if the second call returns as many as the first announced.
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t group : groups) {
            inGroup = inGroup || group == st.st_gid;
        }
    }
    return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

} // namespace

SettingsPlaces SettingsPlaces::current() {
    return {QStringLiteral(KVEBIZ_SYSTEM_SETTINGS_FOLDER),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/kvebizcc"),
            QStringLiteral(KVEBIZ_INSTALL_BINDIR)};
}

SettingsFiles settingsFilesFor(const QString& programStem, const SettingsPlaces& places) {
    const QString portable = programStem + QStringLiteral(".set");
    const QFileInfo program(portable);
    const QString folder = program.absolutePath();
    // Canonical paths make links to the same folder compare equal. They are empty for a missing
    // folder, so the check below keeps two missing folders from matching.
    const QString installedFolder = QFileInfo(places.installedProgramFolder).canonicalFilePath();
    const bool isInstalledFolder =
        !installedFolder.isEmpty() && QFileInfo(folder).canonicalFilePath() == installedFolder;
    // An existing file beside the program wins even in the installed folder.
    if (program.exists() || (!isInstalledFolder && userMayWrite(folder))) {
        return {{portable}, portable, false};
    }
    const QString name = program.fileName();
    const QString user = places.userFolder + u'/' + name;
    return {{places.systemFolder + u'/' + name, user}, user, true};
}

void makeUserSettingsFolder(const QString& settingsFile) {
    QStringList missing;
    for (QString path = QFileInfo(settingsFile).absolutePath();
         !QFileInfo::exists(path) && path != QStringLiteral("/");
         path = QFileInfo(path).absolutePath()) {
        // Prepending puts parents first: with only "/x" present, "/x/a/b" gives "/x/a", then
        // "/x/a/b", the order mkdir needs.
        missing.prepend(path);
    }
    for (const QString& path : missing) {
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
}

} // namespace kv

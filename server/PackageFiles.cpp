/*
 * Maps a request path to a file path under the package folder, without touching the file itself.
 * servedPath splits the path at its last slash, checks the name, then compares the rest with the
 * configured location and the stored ones. Both kinds pass through cleanLocation first, which is
 * what keeps ".." out of the joined result.
 */
#include "PackageFiles.h"

#include "server/DirectoryStore.h"
#include "server/PlatformStore.h"

namespace kv::platform {

const QString PackageFiles::kDefaultObjectsUri = QStringLiteral("/korvan/doc");

PackageFiles::PackageFiles(PlatformStore& store, QString folder, const QString& objectsUri)
    : m_store(store), m_folder(std::move(folder)) {
    const std::optional<QString> location = cleanLocation(objectsUri);
    if (!location) {
        throw EPackageFilesError(
            QStringLiteral("\"%1\" is not a path such as /korvan/doc").arg(objectsUri));
    }
    m_objectsLocation = *location;
}

std::optional<QString> PackageFiles::servedPath(const QString& path) const {
    // For "/kvx/services/Crm.kvx" the last slash is at 13, giving location "kvx/services";
    // "/Crm.kvx" has it at 0 and is refused for lack of a location.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (!path.startsWith(u'/') || slash < 1) {
        return std::nullopt;
    }
    const QString name = path.mid(slash + 1);
    const QString location = path.mid(1, slash - 1);
    if (!isPlainFileName(name)) {
        return std::nullopt;
    }
    // Compared with clean locations only, so a location that matches is clean too.
    bool known = location == m_objectsLocation;
    if (!known) {
        for (const QString& stored : DirectoryStore(m_store).packageLocations()) {
            // A stored location that does not clean up yields nullopt, which equals no string, so
            // it is passed over.
            if (cleanLocation(stored) == location) {
                known = true;
                break;
            }
        }
    }
    if (!known) {
        return std::nullopt;
    }
    return m_folder + u'/' + location + u'/' + name;
}

std::optional<QString> PackageFiles::cleanLocation(const QString& location) {
    qsizetype first = 0;
    qsizetype end = location.size();
    while (first < end && location.at(first) == u'/') {
        ++first;
    }
    while (end > first && location.at(end - 1) == u'/') {
        --end;
    }
    if (first == end) {
        return std::nullopt;
    }
    const QString inner = location.mid(first, end - first);
    // split keeps empty parts, so a doubled inner slash as in "kvx//services" is refused.
    for (const QString& part : inner.split(u'/')) {
        if (!isPlainFileName(part)) {
            return std::nullopt;
        }
    }
    return inner;
}

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

} // namespace kv::platform

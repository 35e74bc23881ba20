#pragma once

#include "common/Exceptions.h"

#include <QString>

#include <optional>

namespace kv::platform {

class PlatformStore;

// The package folder's settings cannot be used; the message says why.
KV_DECLARE_EXCEPTION(EPackageFilesError, Exception);

// The applet packages and the agent's version file, kept under DIR/packages and served by GET
// as "/<location>/<name>": location is a domain's package location (KVXLOC, may hold "/") or
// the applet repository path, name a plain file name. Domains are looked up per request, so
// one added while serving is served at once.
//
//   PackageFiles packages(store, dir + "/packages", "/korvan/doc");
//   packages.servedPath("/kvx/services/Crm.kvx");   // dir + "/packages/kvx/services/Crm.kvx"
class PackageFiles {
public:
    // The repository path the agent's settings name by default ("objects").
    static const QString kDefaultObjectsUri;

    // objectsUri: the applet repository path, "/korvan/doc"; throws EPackageFilesError when it
    // is no plain relative path once its outer "/" are taken off.
    PackageFiles(PlatformStore& store, QString folder, const QString& objectsUri);

    // The file for the percent-decoded request path; none when the path names no location or
    // no plain file name. Whether the file exists is the caller's to find out.
    std::optional<QString> servedPath(const QString& path) const;

    // location without its outer "/" ("kvx/services" for "/kvx/services/"); none when a part
    // of it is empty, "." or "..", or holds "\\" or NUL, or there is no part at all.
    static std::optional<QString> cleanLocation(const QString& location);

private:
    PlatformStore& m_store;
    QString m_folder;
    QString m_objectsLocation;
};

// Whether name is a plain file name: not empty, ".", or "..", and without "/", "\\" or NUL.
bool isPlainFileName(const QString& name);

} // namespace kv::platform

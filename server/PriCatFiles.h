#pragma once

#include "common/Exceptions.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace kv::platform {

class PlatformStore;

// A catalogue file could not be built, issued or removed; the message says why.
KV_DECLARE_EXCEPTION(EPriCatFileError, Exception);

// The compressed catalogues the platform hands out for download. A catalogue is built from
// the article table once per customer, language and article revision and kept in a cache;
// each request gets its own copy under a new random name, served until it is removed.
//
//   PriCatFiles files(store, dataDir + "/pricat");
//   QString name = files.issue(userId, "100001", "EN");   // "3f…9a.z?lang=EN"
//   std::optional<QString> path = files.servedPath("3f…9a.z");
//   files.remove(name, userId);
class PriCatFiles {
public:
    PriCatFiles(PlatformStore& store, QString folder);

    // Prepares the catalogue for custNo in language and issues a copy to userId; returns the
    // last segment of its address (the file name and a query naming the language).
    QString issue(int userId, const QString& custNo, const QString& language);
    // The path of the issued file stored as file, while it is served.
    std::optional<QString> servedPath(const QString& file) const;
    // Removes the copy issued to userId under name. Throws EPriCatFileError for any name the
    // platform did not issue to that user, or that was removed already.
    void remove(const QString& name, int userId);

    // Removes the copies issued before cutoff, downloaded or not, with their records, at most
    // limit of them; returns how many went.
    int removeIssuedBefore(const QDateTime& cutoff, int limit);
    // Removes the cached catalogues of earlier article revisions, and those last used before
    // cutoff; returns how many went.
    int removeStaleCache(const QDateTime& cutoff);

    // The catalogue's text for custNo in the wholesaler's in-house layout, handed to sink in
    // pieces: a message header (MSG, the customer as its recipient), a catalogue header (MDT)
    // and a product group (GRP), then one article record (ART) per article in the order of
    // their numbers; each a fixed-width line ended by CR LF.
    static void writeText(PlatformStore& store, const QString& custNo,
                          const std::function<void(const QByteArray&)>& sink);

private:
    // The cached compressed catalogue, built when missing and marked used; the build mutex
    // must be held.
    QString cachedCatalogueLocked(const QString& custNo, const QString& language);
    void build(const QString& custNo, const QString& language, const QString& path) const;

    PlatformStore& m_store;
    QString m_folder;
    // One build at a time, others wait for its result; the cache changes only under it.
    std::mutex m_cacheMutex;
};

// Whether file has the form of the names issued files are stored under.
bool isIssuedFileName(const QString& file);

} // namespace kv::platform

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

// Every function here may be called on any thread, several at once: they touch no widget nor
// other GUI object and share no mutable state; each Firefox read opens its own connection.
// A store that is damaged, hostile or too costly is skipped, never waited for: reading one
// gives up inside SQLite after well under a second.
//   auto tree = std::async(std::launch::async, [] { return kv::readFavorites(); });

// One entry of the user's browser favorites: a folder with entries of its own, or a link.
struct Favorite {
    QString title;
    QString url;                    // a link's address; empty for a folder
    std::vector<Favorite> children; // a folder's entries, in the browser's order

    bool isFolder() const { return url.isEmpty(); }
    bool operator==(const Favorite&) const = default;
};

// A browser's bookmark store on this machine.
struct FavoriteSource {
    enum class Kind { Chromium, Firefox };
    Kind kind;
    QString title; // the folder it becomes: "Chromium", "Firefox (default-release)", ...
    QString file;  // its "Bookmarks" JSON file or "places.sqlite"
};

// The bookmark stores found under home (Chromium, Chrome, Brave, Edge, Vivaldi profiles in
// configHome; Firefox profiles under ~/.mozilla/firefox and the snap's copy).
std::vector<FavoriteSource> findFavoriteSources(const QString& home, const QString& configHome);
// The same for this user ($HOME, $XDG_CONFIG_HOME).
std::vector<FavoriteSource> findFavoriteSources();

// The bookmarks of a Chromium "Bookmarks" file's content: one folder per root ("Bookmarks
// bar", "Other bookmarks", ...). Only the links the agent opens (isWebAddress: http, https,
// mailto) are kept, folders left without any are dropped. Damaged input gives an empty folder.
Favorite readChromiumBookmarks(const QByteArray& json);
// The bookmarks of a Firefox profile's places.sqlite, read from a private copy (Firefox keeps
// the file locked while it runs) opened read-only; the same rules. Empty when the file is
// missing or damaged, when moz_bookmarks or moz_places is not a plain table (a view, say), or
// when reading it would cost more than the fixed work budget.
Favorite readFirefoxBookmarks(const QString& placesFile);

// The "Favorites" tree: one folder per source that holds any links, in the given order.
Favorite readFavorites(const std::vector<FavoriteSource>& sources);
// The same for this user's browsers.
inline Favorite readFavorites() {
    return readFavorites(findFavoriteSources());
}

} // namespace kv

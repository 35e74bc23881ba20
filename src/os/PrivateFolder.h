#pragma once

#include "common/Exceptions.h"

#include <QString>

namespace kv {

// A folder the agent keeps its own files in (applets it starts, the session files they read)
// belongs to someone else or can be reached by other users.
KV_DECLARE_EXCEPTION(EPrivateFolderError, Exception);

// Whether path is a folder of this user, not a link, that no other user may open or write to.
bool isPrivateFolder(const QString& path);

// A folder for the agent's own files that nobody but this user can have made: "kvebizcc" in
// the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), else in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state), made with mode 0700 when missing. One there that is a
// link, another user's or open to others is passed over; when neither serves, a new folder of
// this process alone in the temporary folder. Without a trailing "/".
QString userOwnFolder();

// The folder to use for folder, a path ending with "/": folder itself, unless others could
// plant a name on its way (the nearest folder of it that exists may be written by other users,
// as /tmp, or belongs to another user): then the same path below userOwnFolder(), "/tmp/obj/"
// -> "~/.cache/kvebizcc/obj/". A missing folder is created with mode 0700; one that cannot be
// made is left to the file operations in it, which report their own errors.
QString makePrivateFolder(const QString& folder);

// Throws EPrivateFolderError unless folder is a directory (not a link) of this user that no
// other user may open or write to; a missing folder is left to the file operations in it.
void checkPrivateFolder(const QString& folder);

} // namespace kv

#pragma once

#include "common/Exceptions.h"

#include <QString>

namespace kv {

// A folder the agent keeps its own files in (applets it starts, the session files they read)
// belongs to someone else or can be reached by other users.
KV_DECLARE_EXCEPTION(EPrivateFolderError, Exception);

// The folder to use for folder, a path ending with "/": in a folder that other users can write
// to (the shared /tmp), a name of this user's own, "/tmp/obj/" -> "/tmp/obj-1000/"; elsewhere
// folder itself. A missing folder is created with mode 0700; one that cannot be made is left to
// the file operations in it, which report their own errors.
QString makePrivateFolder(const QString& folder);

// Throws EPrivateFolderError unless folder is a directory (not a link) of this user that no
// other user may open or write to; a missing folder is left to the file operations in it.
void checkPrivateFolder(const QString& folder);

} // namespace kv

#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>

namespace kv {

// A version file without the line that names the new package.
KV_DECLARE_EXCEPTION(EVersionFileError, Exception);

// The platform's version file names the newest revision of the agent on its first line and
// where to get it on its second; lines end with CR LF, CR or LF, and further lines do not count.
// The location when that revision is above currentRevision, else empty. A first line that is
// not a number counts as 0. Throws EVersionFileError when the file has no second line.
QString newerRevisionLocation(const QByteArray& versionFile, int currentRevision);

} // namespace kv

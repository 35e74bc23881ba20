#pragma once

#include <QByteArray>
#include <QString>

namespace kv {

// Replaces the file at path with bytes in one step: the bytes go to a new file in the same
// folder, created with the given permission bits, which is then renamed over the old one, so a
// reader sees either the old content or the new one and a failure leaves the old file as it was.
// Throws EOSError "<errno>, <text>" when any step fails.
void writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0600);

} // namespace kv

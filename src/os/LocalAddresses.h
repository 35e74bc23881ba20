#pragma once

#include <QStringList>

namespace kv {

// The workstation's IPv4 addresses in dotted-decimal text: those of its network interfaces that
// are up, loopback included, each once, in the order the system lists them. The host name is
// not asked: Debian maps it to a loopback address. Empty when the system cannot list them, so
// that choosing a mail server for a report never fails on it.
QStringList getLocalAddresses();

} // namespace kv

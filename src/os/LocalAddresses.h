#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The workstation's IPv4 addresses in dotted-decimal text: its host name resolved, in the
// resolver's order. Empty when the name does not resolve.
QStringList getLocalAddresses();

// The IPv4 addresses hostName resolves to, in the resolver's order, each once; empty when it
// does not resolve. resolveIPv4Addresses("localhost") == {"127.0.0.1"}
QStringList resolveIPv4Addresses(const QString& hostName);

} // namespace kv

#pragma once

#include <QString>

struct sockaddr;

namespace kv::platform {

// A socket listening on host and port, and the port it got (port 0: any free one).
struct ListenSocket {
    int fd = -1;
    int port = 0;
};

// Binds a listening socket to host and port. SO_REUSEADDR only: an address another socket
// listens on is refused even when that socket allows sharing it. Throws EPlatformServerError
// ("Cannot listen on HOST:PORT: address already in use").
ListenSocket listenOn(const QString& host, int port);

// A client's address as text: "127.0.0.1", "::1"; IPv4 mapped into IPv6 shown as IPv4; "-" for
// none.
QString addressText(const sockaddr* address);

} // namespace kv::platform

/*
 * Opens a non-blocking listening socket and turns client addresses into text. listenOn resolves
 * the host, tries the addresses found until one can be bound and listened on, then reads back the
 * port it got. Resolver and system failures leave as EPlatformServerError; on success the caller
 * owns the returned descriptor.
 */
#include "ListenSocket.h"

#include "server/PlatformHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::platform {

namespace {

QString systemError(int error) {
    // Starts in lower case because the text continues the sentence after "Cannot listen on
    // HOST:PORT:".
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text;
}

} // namespace

ListenSocket listenOn(const QString& host, int port) {
    const auto fail = [&](const QString& reason) {
        return EPlatformServerError(
            QStringLiteral("Cannot listen on %1:%2: %3").arg(host).arg(port).arg(reason));
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(host.toUtf8().constData(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        // getaddrinfo has its own error codes, which strerror would misread.
        throw fail(QString::fromLocal8Bit(::gai_strerror(rc)));
    }
    int error = EADDRNOTAVAIL;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // SO_REUSEADDR lets a restart take a port whose old connections still linger; without
        // SO_REUSEPORT no one else's listening socket is shared.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // Saved before close, which may overwrite errno. The last candidate's error is the one
            // reported.
            error = errno;
            ::close(fd);
            // Back to -1, or the loop would stop here and a closed descriptor would be returned.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        throw fail(systemError(error));
    }
    // Port 0 leaves the choice to the system, so the real port is known only from the bound
    // socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const in_port_t network = bound.ss_family == AF_INET6
                                  ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                  : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port;
    return {fd, ntohs(network)};
}

QString addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) {
        return QStringLiteral("-");
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        // Bytes 12 to 15 of a mapped address hold the IPv4 one.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    // A family other than these two leaves the text empty.
    return QString::fromLatin1(text);
}

} // namespace kv::platform

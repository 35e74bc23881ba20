#include "LocalAddresses.h"

#include <QSysInfo>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>

namespace kv {

QStringList getLocalAddresses() {
    return resolveIPv4Addresses(QSysInfo::machineHostName());
}

QStringList resolveIPv4Addresses(const QString& hostName) {
    if (hostName.isEmpty()) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &found) != 0) {
        return {};
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    QStringList addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, a->ai_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
            const QString dotted = QString::fromLatin1(text);
            if (!addresses.contains(dotted)) {
                addresses.append(dotted);
            }
        }
    }
    return addresses;
}

} // namespace kv

/*
 * Walks the system's interface list once and turns each usable IPv4 address into text, leaving out
 * repeats. The list is freed on return by the owner pointer.
 */
#include "LocalAddresses.h"

#include <QString>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace kv {

QStringList getLocalAddresses() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {}; // no address known: the workstation counts as outside every range
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(interfaces, &freeifaddrs);
    QStringList addresses;
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        // A down interface's address is not the workstation's now.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            (i->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        sockaddr_in address{};
        // Copied rather than cast, because ifa_addr points to a generic sockaddr.
        std::memcpy(&address, i->ifa_addr, sizeof address);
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

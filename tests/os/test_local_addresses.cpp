#include "os/LocalAddresses.h"
#include "support/QtPrinters.h"

#include <QNetworkInterface>
#include <QSet>

#include <gtest/gtest.h>

namespace kv {
namespace {

// The IPv4 addresses of the interfaces that are up, as Qt reads them from the kernel.
QSet<QString> interfaceAddresses() {
    QSet<QString> addresses;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!i.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : i.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                addresses << entry.ip().toString();
            }
        }
    }
    return addresses;
}

// Every interface's address, the ones beside loopback that the company range is compared
// with included; the host name's address alone is loopback on Debian.
TEST(LocalAddresses, AreTheAddressesOfTheInterfacesThatAreUp) {
    const QStringList listed = getLocalAddresses();
    const QSet<QString> distinct(listed.begin(), listed.end());
    EXPECT_EQ(distinct, interfaceAddresses()) << listed.join(u' ').toStdString();
    EXPECT_EQ(distinct.size(), listed.size()) << listed.join(u' ').toStdString();
}

} // namespace
} // namespace kv

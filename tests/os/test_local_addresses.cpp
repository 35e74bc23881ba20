#include "os/LocalAddresses.h"
#include "support/QtPrinters.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSet>

#include <gtest/gtest.h>

namespace kv {
namespace {

QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// The IPv4 addresses Qt's own resolver finds for name.
QSet<QString> qtAddresses(const QString& name) {
    QSet<QString> expected;
    for (const QHostAddress& a : QHostInfo::fromName(name).addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            expected << a.toString();
        }
    }
    return expected;
}

TEST(LocalAddresses, ResolveToDottedIPv4Text) {
    EXPECT_EQ(resolveIPv4Addresses(QStringLiteral("127.0.0.1")),
              QStringList{QStringLiteral("127.0.0.1")});
    // What "localhost" means depends on the machine (a bare root may not know it): the same
    // as another resolver says.
    const QStringList loopback = resolveIPv4Addresses(QStringLiteral("localhost"));
    EXPECT_EQ(asSet(loopback), qtAddresses(QStringLiteral("localhost")));
    // Never the same address twice, never IPv6.
    EXPECT_EQ(asSet(loopback).size(), loopback.size());
    for (const QString& a : loopback) {
        EXPECT_EQ(QHostAddress(a).protocol(), QAbstractSocket::IPv4Protocol) << a.toStdString();
    }
}

TEST(LocalAddresses, NamesThatDoNotResolveGiveNoAddresses) {
    EXPECT_TRUE(resolveIPv4Addresses(QStringLiteral("no-such-host.invalid")).isEmpty());
    EXPECT_TRUE(resolveIPv4Addresses(QString()).isEmpty());
}

// The workstation's addresses are what Qt's resolver finds for its host name.
TEST(LocalAddresses, AreTheHostNamesAddresses) {
    EXPECT_EQ(asSet(getLocalAddresses()), qtAddresses(QHostInfo::localHostName()));
}

} // namespace
} // namespace kv

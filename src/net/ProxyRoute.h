#pragma once

#include "net/HttpClient.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace kv::net {

// The proxy a request to an address goes through, decided as the agent's transfers decide it:
// the settings' proxy when it is switched on and has an address, otherwise the environment's
// (libcurl's variables), unless a bypass list names the host.
struct ProxyRoute {
    enum class Source { None, Settings, Environment };

    Source source = Source::None;
    QString variable; // the environment variable it came from ("https_proxy")
    QString shown;    // the proxy's address without credentials; empty without a proxy
    QString scheme;   // "http", "https", "socks5", ...
    QString host;
    int port = 0;
    QString bypassedBy; // the bypass entry that names the target host; empty when none does
    QString userName;   // empty without credentials
    QString password;
    QString problem; // why the proxy's address cannot be used; empty when it can
    QString note;    // something the user may not expect, such as a proxy switch without address

    // Whether requests go through the proxy.
    bool used() const { return source != Source::None && bypassedBy.isEmpty(); }
};

// How a variable of the environment is read; tests give their own.
using EnvironmentLookup = std::function<QString(const char* name)>;

// The route to target with proxy settings and the process environment (or lookup).
//   proxyRouteFor(connection.proxySettings(), QUrl(serviceUrl)).used()
ProxyRoute proxyRouteFor(const ProxySettings& settings, const QUrl& target,
                         const EnvironmentLookup& lookup = {});

} // namespace kv::net

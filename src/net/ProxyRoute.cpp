/*
 * Works out which proxy, if any, a request to a target URL goes through, as a description only: no
 * connection is opened here. Settings that turn the proxy on and give an address win; otherwise
 * environment variables decide. Either way the address is split into the route's parts and the
 * target's host is held against the matching bypass list. A bypassed route keeps its proxy parts,
 * so a reader must look at bypassedBy and problem as well as source.
 */
#include "ProxyRoute.h"

#include <QtGlobal>

namespace kv::net {

namespace {

// The first entry of a bypass list (libcurl's form) that names host, or empty.
QString bypassEntryFor(const QByteArray& list, const QString& host) {
    for (const QByteArray& raw : list.split(',')) {
        QString entry = QString::fromUtf8(raw.trimmed());
        if (entry.isEmpty()) {
            continue;
        }
        if (entry == u"*") {
            return entry;
        }
        const QString domain = entry.startsWith(u'.') ? entry.mid(1) : entry;
        if (host.compare(domain, Qt::CaseInsensitive) == 0 ||
            host.endsWith(u'.' + domain, Qt::CaseInsensitive)) {
            return entry;
        }
    }
    return QString();
}

// Fills the proxy's parts from address ("host:port" or a URL); a scheme-less one is http.
void parseAddress(ProxyRoute& route, const QString& address) {
    const QUrl url = QUrl::fromUserInput(
        address.contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address);
    if (!url.isValid() || url.host().isEmpty()) {
        route.problem =
            QStringLiteral("the proxy address \"%1\" is no host name and port").arg(address);
        return;
    }
    route.scheme = url.scheme().toLower();
    route.host = url.host();
    route.port = url.port(route.scheme == u"https" ? 443 : 1080);
    if (!url.userName().isEmpty()) {
        route.userName = url.userName();
        route.password = url.password();
    }
    route.shown = url.toString(QUrl::RemoveUserInfo);
    static const QStringList known = {QStringLiteral("http"),   QStringLiteral("https"),
                                      QStringLiteral("socks4"), QStringLiteral("socks4a"),
                                      QStringLiteral("socks5"), QStringLiteral("socks5h")};
    // The parts filled in above stay set beside the problem.
    if (!known.contains(route.scheme)) {
        route.problem = QStringLiteral("the proxy address \"%1\" names an unknown kind of proxy")
                            .arg(route.shown);
    }
}

} // namespace

ProxyRoute proxyRouteFor(const ProxySettings& settings, const QUrl& target,
                         const EnvironmentLookup& lookup) {
    const EnvironmentLookup env = lookup ? lookup : [](const char* name) {
        return qEnvironmentVariable(name);
    };
    ProxyRoute route;
    const QString host = target.host();
    if (settings.useProxy && !settings.address.isEmpty()) {
        route.source = ProxyRoute::Source::Settings;
        parseAddress(route, settings.address);
        // These replace a name and password written in the address, even when they are empty.
        if (settings.authenticate) {
            route.userName = settings.userName;
            route.password = settings.password;
        }
        // "*.example.com; intranet" arrives here as ".example.com,intranet", the comma form the
        // matcher splits.
        route.bypassedBy = bypassEntryFor(curlNoProxyList(settings.bypass), host);
        return route;
    }
    if (settings.useProxy) {
        route.note = QStringLiteral("\"Connect through a Proxy server\" is on, but no address is "
                                    "given: the environment decides");
    }
    // libcurl reads http_proxy only in lower case (a CGI program's HTTP_PROXY is a header).
    const QString scheme = target.scheme().toLower();
    // An https target tries https_proxy, HTTPS_PROXY, all_proxy, then ALL_PROXY.
    QStringList names = {scheme + QStringLiteral("_proxy")};
    if (scheme != u"http") {
        names << scheme.toUpper() + QStringLiteral("_PROXY");
    }
    names << QStringLiteral("all_proxy") << QStringLiteral("ALL_PROXY");
    for (const QString& name : names) {
        const QString value = env(name.toLatin1().constData());
        if (!value.isEmpty()) {
            route.source = ProxyRoute::Source::Environment;
            route.variable = name;
            parseAddress(route, value);
            // The first non-empty variable decides, even if its address turned out to be a
            // problem.
            break;
        }
    }
    if (route.source == ProxyRoute::Source::None) {
        return route;
    }
    QString noProxy = env("no_proxy");
    if (noProxy.isEmpty()) {
        noProxy = env("NO_PROXY");
    }
    route.bypassedBy = bypassEntryFor(noProxy.toUtf8(), host);
    return route;
}

} // namespace kv::net

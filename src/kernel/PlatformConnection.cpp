/*
 * Gathers proxy, certificate and limit choices and hands them to each new network client. The
 * settings are held by reference and read again on every call, so they must outlive this object,
 * and a change reaches the next client built. The certificate file is fixed at construction.
 */
#include "PlatformConnection.h"

#include "kernel/KVEBizClientSettings.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

const QString PlatformConnection::kLocalServiceURL =
    QStringLiteral("http://localhost/KVSOAP/KVSOAPService.DLL/soap/IKVSoapService");

PlatformConnection::PlatformConnection(const TKVEBizClientSettings& settings, QString caFile)
    : m_settings(settings), m_tls{std::move(caFile)} {}

// Credentials are filled in only when both the proxy and its authentication are switched on;
// otherwise those fields keep their defaults.
net::ProxySettings PlatformConnection::proxySettings() const {
    net::ProxySettings proxy;
    if (m_settings.UseProxy) {
        proxy.useProxy = true;
        proxy.address = m_settings.ProxyAddress;
        proxy.bypass = m_settings.ProxyBypass;
        if (m_settings.ProxyAuthentication) {
            proxy.authenticate = true;
            proxy.userName = m_settings.ProxyUserName;
            proxy.password = m_settings.ProxyPassword;
        }
    }
    return proxy;
}

net::HttpClient PlatformConnection::downloadClient() const {
    return net::HttpClient(proxySettings(), m_tls, net::downloadClientOptions());
}

// Each call builds a separate client, which the caller owns.
std::unique_ptr<KVSoapServiceClient>
PlatformConnection::service(const QString& address, const net::TransferLimits& limits) const {
    return std::make_unique<KVSoapServiceClient>(address.isEmpty() ? kLocalServiceURL : address,
                                                 proxySettings(), m_tls, limits);
}

} // namespace kv

#pragma once

#include "net/HttpClient.h"

#include <QString>

#include <memory>

namespace kv {

class KVSoapServiceClient;
class TKVEBizClientSettings;

// Builds every client the kernel reaches the network with, from the settings as they are at
// the moment of the call: the proxy server, certificate trust and transfer limits are decided
// here once.
//
//   PlatformConnection connection(settings, environment.caFile);
//   connection.service(settings.getServiceURL())->Login(user, password);
class PlatformConnection {
public:
    // The address a service proxy gets when none is given: the platform on this machine.
    static const QString kLocalServiceURL;

    // caFile: certificates to trust instead of the system's store; empty for the store.
    PlatformConnection(const TKVEBizClientSettings& settings, QString caFile);

    // The proxy server the settings name, with its credentials when it asks for them.
    net::ProxySettings proxySettings() const;
    // The client catalogues are downloaded with.
    net::HttpClient downloadClient() const;
    // A new proxy of the platform's SOAP service at address (kLocalServiceURL when empty);
    // limits end its calls sooner than the usual ones.
    std::unique_ptr<KVSoapServiceClient> service(const QString& address,
                                                 const net::TransferLimits& limits = {}) const;

private:
    const TKVEBizClientSettings& m_settings;
    net::TlsSettings m_tls;
};

} // namespace kv

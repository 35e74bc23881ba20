#pragma once

#include "dataset/DataSetProvider.h"
#include "net/HttpClient.h"
#include "soap/KVSoapTypes.h"

#include <QString>

#include <optional>

namespace kv::dataset {

// How a connection reaches its server: the proxy and the certificates it trusts.
struct ConnectionTransport {
    net::ProxySettings proxy;
    net::TlsSettings tls;
};

// A connection to the platform's dataset providers over SOAP (the IAppServerSOAP interface):
// datasets name it as their remote server and open through it. Each getRecords is one call at
// the address the connection has at that moment.
//
//   TSoapConnection connection(QStringLiteral("http://host/SOAP/kvsoapservice.dll/soap/"));
//   dataSet.setRemoteServer(&connection);
//   dataSet.setProviderName(QStringLiteral("provDOMAINS"));
//   dataSet.open();
class TSoapConnection : public DataSetProvider {
public:
    explicit TSoapConnection(QString url = {}, ConnectionTransport transport = {});

    const QString& URL() const { return m_url; }
    void setURL(const QString& url) { m_url = url; }
    // Calls go through the SOAP adapter; kept for what callers set, it changes nothing here.
    bool UseSOAPAdapter = true;
    const ConnectionTransport& transport() const { return m_transport; }
    // The session record sent with each call as its header; none sends no header.
    void setSession(std::optional<TKVSessionInfo> session) { m_session = std::move(session); }

    // Throws EDatabaseError when the connection has no address, and otherwise what
    // AppServerSoapClient::AS_GetRecords throws.
    QByteArray getRecords(const QString& providerName, const QString& commandText,
                          const ProviderParams& params) override;

private:
    QString m_url;
    ConnectionTransport m_transport;
    std::optional<TKVSessionInfo> m_session;
};

} // namespace kv::dataset

#pragma once

#include "net/HttpClient.h"
#include "soap/AppServerContract.h"
#include "soap/KVSoapTypes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kv {

// A client of the platform's dataset providers (the IAppServerSOAP interface) at one address:
// each call is one HTTP POST of a SOAP 1.1 RPC/encoded message (wire form in AppServerSoap.md).
// Failures are exceptions: ESOAPHTTPException for the transfer, ERemotableException with the
// provider's message for a fault, ESOAPDomConvertError for an answer that cannot be read.
//
//   AppServerSoapClient server(url, proxySettings, tls);
//   QByteArray packet = server.AS_GetRecords(
//       "provUSERMENU", "select * from TRANSLATEDUSERMENU(:pUSERID, :pLANGUAGE)",
//       {{"pUSERID", userId}, {"pLANGUAGE", QString("EN")}}, session);
class AppServerSoapClient {
public:
    explicit AppServerSoapClient(QString url, net::ProxySettings proxy = {},
                                 net::TlsSettings tls = {});

    const QString& url() const { return m_url; }

    // The XML data packet of the provider providerName for commandText with params, exactly as
    // the provider wrote it. session, when given, goes with the call as its TKVSessionInfo
    // header. count: how many rows, -1 for all, 0 for the field list only.
    QByteArray AS_GetRecords(const QString& providerName, const QString& commandText = {},
                             const ProviderParams& params = {},
                             const std::optional<TKVSessionInfo>& session = std::nullopt,
                             int count = -1) const;

private:
    QString m_url;
    net::HttpClient m_http;
};

} // namespace kv

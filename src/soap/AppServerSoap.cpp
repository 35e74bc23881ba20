/*
 * Fetches a provider's data packet in one call: the arguments become a SOAP message, the message
 * is posted, and the bytes under "return" in the answer are handed back. No session is kept
 * between calls, so a caller that needs one passes it each time.
 */
#include "AppServerSoap.h"

#include "soap/KVSoapContract.h"
#include "soap/SoapTransport.h"

namespace kv {

AppServerSoapClient::AppServerSoapClient(QString url, net::ProxySettings proxy,
                                         net::TlsSettings tls)
    : m_url(std::move(url)), m_http(std::move(proxy), std::move(tls)) {}

QByteArray AppServerSoapClient::AS_GetRecords(const QString& providerName,
                                              const QString& commandText,
                                              const ProviderParams& params,
                                              const std::optional<TKVSessionInfo>& session,
                                              int count) const {
    soap::Writer call(soap::kAppServerNs, QString::fromLatin1(soap::kGetRecordsOperation));
    if (session) {
        call.header(soap::kSessionHeader, soap::kHeaderNs, *session);
    }
    // The Writer gets wire records, not ProviderParam, because the value must travel as text
    // beside its DataType: the integer 7 goes as "i4" and "7".
    std::vector<soap::TProviderParam> wireParams;
    wireParams.reserve(params.size());
    for (const ProviderParam& param : params) {
        wireParams.push_back(soap::toWire(param));
    }
    call.param("ProviderName", providerName);
    call.param("Count", count);
    call.param("Options", 0);
    call.param("CommandText", commandText);
    call.param("Params", wireParams);
    call.param("OwnerData", QString());
    const std::unique_ptr<soap::Reader> answer = soap::postSoapCall(
        m_http, m_url, soap::appServerSoapAction(soap::kGetRecordsOperation), call.toBytes());
    return answer->get<QByteArray>("return");
}

} // namespace kv

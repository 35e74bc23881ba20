/*
 * Forwards each request for records as one SOAP call, through a client built anew from the current
 * address, proxy and TLS settings.
 */
#include "SoapConnection.h"

#include "dataset/DataSetErrors.h"
#include "soap/AppServerSoap.h"

namespace kv::dataset {

TSoapConnection::TSoapConnection(QString url, ConnectionTransport transport)
    : m_url(std::move(url)), m_transport(std::move(transport)) {}

QByteArray TSoapConnection::getRecords(const QString& providerName, const QString& commandText,
                                       const ProviderParams& params) {
    // Tested at each call, because the address may be set after construction.
    if (m_url.isEmpty()) {
        throw EDatabaseError(
            QStringLiteral("The connection to provider \"%1\" has no address").arg(providerName));
    }
    const AppServerSoapClient client(m_url, m_transport.proxy, m_transport.tls);
    return client.AS_GetRecords(providerName, commandText, params, m_session);
}

} // namespace kv::dataset

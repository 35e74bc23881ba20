// Proxy mode's requests and the EDI orders: the request runner and the order exchange do the
// work.
#include "DKVEBIZKERNEL.h"
#include "catalogue/CatalogueService.h"
#include "kernel/EDIOrderExchange.h"
#include "kernel/ProxyRequestRunner.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

// A runner is made for each request and works through this kernel, so its login and logoff act on
// the same session record as the other operations.
bool TdmEBIZKERNEL::runProxyRequest(const QString& path) {
    return ProxyRequestRunner(*this).run(path);
}

void TdmEBIZKERNEL::sendEDIOrder(const QString& customer, const QString& orderFile,
                                 const QString& confirmationFile) {
    // The temporary proxy lives until the whole call has returned, so the exchange can use it
    // throughout.
    kv::sendEDIOrder(*getSessionService(m_sessionInfo.ValidationServer), customer, orderFile,
                     confirmationFile);
}

bool TdmEBIZKERNEL::loadOrderHeaders(const QString& customer) {
    // Cleared before the request: if the platform call throws, no orders of the previous customer
    // remain on show.
    m_orderStorage->clearOrders();
    const TKVMAIOrderArray headers =
        getSessionService(m_sessionInfo.ValidationServer)->GetMAIOrderHeaders(customer);
    // With no headers there is no first order to fetch lines for; the storage stays empty and the
    // result is still true.
    if (!headers.empty()) {
        m_orderStorage->storeOrderHeaders(headers); // fetches the first order's lines too
    }
    return true;
}

void TdmEBIZKERNEL::loadOrderLines(const QString& customer, const QString& orderNo) {
    // The company comes from the session record, so a login must have filled it before.
    m_orderStorage->storeOrderLines(getSessionService(m_sessionInfo.ValidationServer)
                                        ->getMAIOrder(m_sessionInfo.CompanyID, customer, orderNo));
}

std::unique_ptr<ICatalogueService> TdmEBIZKERNEL::getCatalogueService() {
    // Built anew on each call, so a changed image service address applies from the next call on.
    return std::make_unique<CatalogueServiceClient>(m_settings->getImageServiceURL(),
                                                    m_connection.proxySettings(),
                                                    net::TlsSettings{m_env.caFile});
}

} // namespace kv

// Proxy mode's requests and the EDI orders: the request runner and the order exchange do the
// work.
#include "DKVEBIZKERNEL.h"
#include "kernel/EDIOrderExchange.h"
#include "kernel/ProxyRequestRunner.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

bool TdmEBIZKERNEL::runProxyRequest(const QString& path) {
    return ProxyRequestRunner(*this).run(path);
}

void TdmEBIZKERNEL::sendEDIOrder(const QString& customer, const QString& orderFile,
                                 const QString& confirmationFile) {
    kv::sendEDIOrder(*getSessionService(m_sessionInfo.ValidationServer), customer, orderFile,
                     confirmationFile);
}

bool TdmEBIZKERNEL::loadOrderHeaders(const QString& customer) {
    m_orderHeaders.clear();
    m_orderLines.clear();
    TKVMAIOrderArray headers =
        getSessionService(m_sessionInfo.ValidationServer)->GetMAIOrderHeaders(customer);
    if (!headers.empty()) {
        m_orderHeaders = std::move(headers);
        loadOrderLines(customer, m_orderHeaders.front().OrderNo);
    }
    return true;
}

void TdmEBIZKERNEL::loadOrderLines(const QString& customer, const QString& orderNo) {
    m_orderLines = getSessionService(m_sessionInfo.ValidationServer)
                       ->getMAIOrder(m_sessionInfo.CompanyID, customer, orderNo);
}

} // namespace kv

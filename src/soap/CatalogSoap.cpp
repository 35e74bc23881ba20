/*
 * Derives the addresses of a SOAP service from one host and lists its operations in a fixed table.
 * Since everything is appended to m_host, the constructor's trimming decides the form of each
 * address.
 */
#include "CatalogSoap.h"

namespace kv {

CatalogSoapContract::CatalogSoapContract(const QString& host) : m_host(host) {
    // Removes repeated slashes too; the appended paths bring their own. An empty host ends the
    // loop at once.
    while (m_host.endsWith(u'/')) {
        m_host.chop(1);
    }
}

QString CatalogSoapContract::endpoint() const {
    return m_host + QStringLiteral("/ccmessaging/catalog.asmx");
}

QString CatalogSoapContract::targetNamespace() const {
    return m_host + QStringLiteral("/ccmessaging/");
}

QString CatalogSoapContract::soapAction(const QString& operation) const {
    return endpoint() + u'/' + operation;
}

const std::vector<CatalogSoapOperation>& CatalogSoapContract::operations() {
    static const std::vector<CatalogSoapOperation> table = {
        {"Login", {{"Login", "string"}, {"Password", "string"}}, "boolean"},
        {"SendCatalog",
         {{"platform", "string"},
          {"Login", "string"},
          {"Password", "string"},
          {"ILN", "string"},
          {"filename", "string"},
          {"data", "base64Binary"}},
         "string"},
    };
    return table;
}

} // namespace kv

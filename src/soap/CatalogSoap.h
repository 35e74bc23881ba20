#pragma once

#include <QString>

#include <vector>

namespace kv {

// One operation of the outside catalogue messaging service: its parameters in order, each with
// its XML Schema type, and the type of its result.
struct CatalogSoapOperation {
    struct Parameter {
        const char* name;
        const char* xsdType;
    };
    const char* name;
    std::vector<Parameter> parameters;
    const char* resultType;
};

// The outside catalogue messaging service: a document-style SOAP service in UTF-8 that the
// platform forwards catalogues to. The agent itself never calls it; it knows the contract so
// that its addresses follow the configured host.
//
//   CatalogSoapContract contract("https://catalog.example.com");
//   contract.soapAction("SendCatalog");  // ".../ccmessaging/catalog.asmx/SendCatalog"
class CatalogSoapContract {
public:
    explicit CatalogSoapContract(const QString& host);

    const QString& host() const { return m_host; }
    // Where the service answers.
    QString endpoint() const;
    QString targetNamespace() const;
    QString soapAction(const QString& operation) const;

    static const std::vector<CatalogSoapOperation>& operations();

private:
    QString m_host; // without a trailing "/"
};

} // namespace kv

#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace kv {

// The catalogue image service's wire contract, shared by the agent's client and the platform:
// an RPC/encoded SOAP service in UTF-8 that hands out article pictures and descriptions.
namespace catalogue {

// The namespace every call element stands in.
extern const char* const kServiceNs;
// Its identifier, and the service and port names a WSDL document gives it.
extern const char* const kInterfaceGuid;
extern const char* const kWsdlService;
extern const char* const kWsdlPort;
// The path of the service on the platform's web host.
extern const char* const kServicePath;
// Pictures bigger than this are no preview: the agent refuses them.
constexpr qsizetype kMaxPreviewBytes = 4 * 1024 * 1024;

// "urn:CatalogueServiceIntf-ICatalogueService#<operation>".
QByteArray soapAction(const char* operation);
// host (an address without a path, a trailing "/" allowed) followed by the service path.
QString serviceUrl(const QString& host);

// One operation: its parameters in order with their XML Schema types ("out" parameters marked),
// and the type of its result.
struct Operation {
    struct Parameter {
        const char* name;
        const char* xsdType;
        bool out = false;
    };
    const char* name;
    std::vector<Parameter> parameters;
    const char* resultType;
};
// The nine operations, in the interface's order.
const std::vector<Operation>& operations();

} // namespace catalogue
} // namespace kv

#include "SoapDispatcher.h"

#include "soap/SoapCodec.h"

#include <memory>

namespace kv::platform {

namespace {

const QString kClientCode = QStringLiteral("SOAP-ENV:Client");
const QString kServerCode = QStringLiteral("SOAP-ENV:Server");

SoapAnswer fault(const QString& code, const QString& message, const QString& operation) {
    return {500, soap::Writer::fault(code, message), operation};
}

} // namespace

void SoapDispatcher::add(SoapService& service) {
    m_services[service.serviceNamespace()] = &service;
}

SoapAnswer SoapDispatcher::dispatch(const QByteArray& body, const QString& clientAddress) const {
    QString operation;
    try {
        std::unique_ptr<soap::Reader> request;
        try {
            request = std::make_unique<soap::Reader>(body);
        } catch (const ESOAPDomConvertError& e) {
            return fault(kClientCode, e.message(), operation);
        } catch (const ERemotableException& e) {
            return fault(kClientCode, QStringLiteral("A fault is no call: %1").arg(e.message()),
                         operation);
        }
        operation = request->operation();
        const auto service = m_services.find(request->operationNamespace());
        if (service == m_services.end()) {
            return fault(kClientCode,
                         QStringLiteral("No service answers calls in the namespace \"%1\"")
                             .arg(request->operationNamespace()),
                         operation);
        }
        return {200, service->second->call(*request, clientAddress), operation};
    } catch (const EClientFault& e) {
        return fault(kClientCode, e.message(), operation);
    } catch (const ESOAPDomConvertError& e) {
        return fault(kClientCode, e.message(), operation);
    } catch (const Exception& e) {
        return fault(kServerCode, e.message(), operation);
    } catch (const std::exception&) {
        return fault(kServerCode, QStringLiteral("Internal server error"), operation);
    }
}

} // namespace kv::platform

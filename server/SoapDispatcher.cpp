/*
 * Turns a SOAP message into a response in two steps that share a PreparedCall. prepare() parses
 * the body, looks up the service by namespace and asks it for the call's cost; answer() then runs
 * the call. A failure in the first step is stored as a finished fault with no request beside it,
 * and answer() hands that back untouched. Exceptions are turned into client or server faults in
 * both steps.
 */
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
    // A service added later under the same namespace takes the place of the earlier one.
    m_services[service.serviceNamespace()] = &service;
}

SoapAnswer SoapDispatcher::dispatch(const QByteArray& body, const QString& clientAddress) const {
    PreparedCall call = prepare(body);
    return answer(call, clientAddress);
}

PreparedCall SoapDispatcher::prepare(const QByteArray& body) const {
    PreparedCall call;
    try {
        try {
            call.request = std::make_unique<soap::Reader>(body);
        } catch (const ESOAPDomConvertError& e) {
            call.answer = fault(kClientCode, e.message(), QString());
            return call;
        } catch (const ERemotableException& e) {
            // Caught here because the general handlers below would blame the server for a message
            // that was itself a fault.
            call.answer = fault(
                kClientCode, QStringLiteral("A fault is no call: %1").arg(e.message()), QString());
            return call;
        }
        // Set before routing, so that the faults made further down can still name the operation.
        call.answer.operation = call.request->operation();
        const auto service = m_services.find(call.request->operationNamespace());
        if (service == m_services.end()) {
            call.answer = fault(kClientCode,
                                QStringLiteral("No service answers calls in the namespace \"%1\"")
                                    .arg(call.request->operationNamespace()),
                                call.answer.operation);
            // Dropping the request is what tells answer() that the fault is final; the cost is
            // still its initial Light.
            call.request.reset();
            return call;
        }
        call.service = service->second;
        call.cost = call.service->cost(call.answer.operation);
        return call;
    } catch (const EClientFault& e) {
        call.answer = fault(kClientCode, e.message(), call.answer.operation);
    } catch (const ESOAPDomConvertError& e) {
        call.answer = fault(kClientCode, e.message(), call.answer.operation);
    } catch (const Exception& e) {
        call.answer = fault(kServerCode, e.message(), call.answer.operation);
    } catch (const std::exception&) {
        call.answer =
            fault(kServerCode, QStringLiteral("Internal server error"), call.answer.operation);
    }
    // cost() may have thrown with the request and service already set, and answer() would then
    // make the call instead of returning the fault.
    call.request.reset();
    call.service = nullptr;
    return call;
}

SoapAnswer SoapDispatcher::answer(PreparedCall& call, const QString& clientAddress) const {
    const QString operation = call.answer.operation;
    if (!call.request || call.service == nullptr) {
        return call.answer;
    }
    // EClientFault is an Exception too, so it must be caught first to keep its client code;
    // EServerFault falls to the Exception branch.
    try {
        return {200, call.service->call(*call.request, clientAddress), operation};
    } catch (const EClientFault& e) {
        return fault(kClientCode, e.message(), operation);
    } catch (const ESOAPDomConvertError& e) {
        return fault(kClientCode, e.message(), operation);
    } catch (const Exception& e) {
        return fault(kServerCode, e.message(), operation);
    } catch (const std::exception&) {
        // The caller gets a fixed text here, not the exception's own message.
        return fault(kServerCode, QStringLiteral("Internal server error"), operation);
    }
}

} // namespace kv::platform

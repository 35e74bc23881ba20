#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace kv::soap {
class Reader;
} // namespace kv::soap

namespace kv::platform {

// A call the caller got wrong (unknown operation, unreadable message): a "SOAP-ENV:Client"
// fault.
KV_DECLARE_EXCEPTION(EClientFault, Exception);
// A call the service refuses (wrong password, no session): a "SOAP-ENV:Server" fault.
KV_DECLARE_EXCEPTION(EServerFault, Exception);

// One SOAP service: answers the calls whose element stands in its namespace.
class SoapService {
public:
    virtual ~SoapService() = default;
    // The namespace of its call elements: "urn:KVSoapServiceIntf-IKVSoapService".
    virtual QString serviceNamespace() const = 0;
    // The whole response message to request from the client at clientAddress ("127.0.0.1");
    // a fault is an exception (EClientFault, EServerFault or any kv::Exception).
    virtual QByteArray call(soap::Reader& request, const QString& clientAddress) = 0;
};

// The answer to one HTTP request body.
struct SoapAnswer {
    int status = 200; // 200, or 500 with a fault
    QByteArray body;
    QString operation; // the call element's name; empty when the body named none
};

// Routes SOAP messages to services by the namespace of their call element, so more services
// can share one server.
//
//   SoapDispatcher dispatcher;
//   dispatcher.add(kvSoapService);
//   SoapAnswer answer = dispatcher.dispatch(httpBody);
class SoapDispatcher {
public:
    // Adds service; it must outlive the dispatcher.
    void add(SoapService& service);
    // The answer to body, sent by the client at clientAddress. Never throws: every failure
    // becomes a fault.
    SoapAnswer dispatch(const QByteArray& body, const QString& clientAddress) const;

private:
    std::map<QString, SoapService*> m_services;
};

} // namespace kv::platform

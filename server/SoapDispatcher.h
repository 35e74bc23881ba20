#pragma once

#include "common/Exceptions.h"
#include "soap/SoapCodec.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

namespace kv::platform {

// A call the caller got wrong (unknown operation, unreadable message): a "SOAP-ENV:Client"
// fault.
KV_DECLARE_EXCEPTION(EClientFault, Exception);
// A call the service refuses (wrong password, no session): a "SOAP-ENV:Server" fault.
KV_DECLARE_EXCEPTION(EServerFault, Exception);

// How much a call asks of the server, which decides the thread that answers it.
enum class CallCost {
    // A few rows read or written: answered on the connection's own thread, where handing it
    // to a worker and back would cost more than the call.
    Light,
    Usual,
    // Far more processor time than the others (a password hash): answered apart, so that such
    // calls cannot hold up the rest.
    Costly
};

// One SOAP service: answers the calls whose element stands in its namespace.
class SoapService {
public:
    virtual ~SoapService() = default;
    // The namespace of its call elements: "urn:KVSoapServiceIntf-IKVSoapService".
    virtual QString serviceNamespace() const = 0;
    // The whole response message to request from the client at clientAddress ("127.0.0.1");
    // a fault is an exception (EClientFault, EServerFault or any kv::Exception).
    virtual QByteArray call(soap::Reader& request, const QString& clientAddress) = 0;
    virtual CallCost cost(const QString& operation) const {
        Q_UNUSED(operation);
        return CallCost::Usual;
    }
};

// The answer to one HTTP request body.
struct SoapAnswer {
    int status = 200; // 200, or 500 with a fault
    QByteArray body;
    QString operation; // the call element's name; empty when the body named none
};

// A message read and routed, not yet answered: the call for its service, or the fault that
// answers it. It reads the body it was prepared from, which must outlive it.
struct PreparedCall {
    std::unique_ptr<soap::Reader> request; // none when answer already holds the fault
    SoapService* service = nullptr;
    SoapAnswer answer; // its operation is set as soon as the message names one
    // A fault worked out already is light.
    CallCost cost = CallCost::Light;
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
    // dispatch() in two steps, so that a call can be answered on another thread by its cost:
    // reading and routing body, then answering it. Neither throws.
    PreparedCall prepare(const QByteArray& body) const;
    SoapAnswer answer(PreparedCall& call, const QString& clientAddress) const;

private:
    std::map<QString, SoapService*> m_services;
};

} // namespace kv::platform

#pragma once

#include "server/PlatformStore.h"
#include "server/SoapDispatcher.h"

#include <chrono>
#include <map>
#include <optional>

namespace kv::platform {

// The platform side of IKVSoapService: answers its operations from the store, by operation
// name, with the interface's parameter names. Every call is recorded in the store.
// The orders and lines a list of posted order lines confirms.
struct Confirmation;

class KVSoapServiceHandler : public SoapService {
public:
    // sessionTtl: how long a session may stay unused before it expires.
    KVSoapServiceHandler(PlatformStore& store,
                         std::chrono::minutes sessionTtl = std::chrono::minutes(60));

    QString serviceNamespace() const override;
    QByteArray call(soap::Reader& request) override;

private:
    // One call in progress: its request, and whose call it turned out to be.
    struct Call {
        soap::Reader& request;
        std::optional<int> userId;
    };
    using Operation = QByteArray (KVSoapServiceHandler::*)(Call&);

    QByteArray login(Call& call);
    QByteArray logoff(Call& call);
    QByteArray checkSession(Call& call);
    QByteArray getUserCustomers(Call& call);
    QByteArray postEDIOrder(Call& call);
    QByteArray GetMAIOrderHeaders(Call& call);
    QByteArray getMAIOrder(Call& call);
    // The confirmed orders posted for custNo, once the caller may act for that customer.
    // Throws EServerFault otherwise.
    Confirmation orderBook(const UserRecord& caller, const QString& custNo) const;

    // The session id of the request's session header, empty without one.
    static QString sessionIdOf(Call& call);
    // The user of the request's session; throws EServerFault when it is not valid.
    UserRecord requireSession(Call& call);

    PlatformStore& m_store;
    std::chrono::minutes m_sessionTtl;
    std::map<QString, Operation> m_operations;
};

} // namespace kv::platform

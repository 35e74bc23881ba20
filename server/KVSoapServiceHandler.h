#pragma once

#include "server/ActivityLog.h"
#include "server/DirectoryStore.h"
#include "server/LoginThrottle.h"
#include "server/MessageQuota.h"
#include "server/MessageStore.h"
#include "server/PlatformLog.h"
#include "server/PlatformStore.h"
#include "server/PriCatFiles.h"
#include "server/SoapDispatcher.h"
#include "soap/KVSoapTypes.h"

#include <chrono>
#include <map>
#include <optional>

namespace kv::platform {

// The platform side of IKVSoapService: answers its operations from the store, by operation
// name, with the interface's parameter names. Every call is recorded in the store; failed and
// throttled logins are logged (the name and address, never the password). Messages between
// users stay within a company, and each sender's messages are limited (MessageQuota).
class KVSoapServiceHandler : public SoapService {
public:
    // sessionTtl: how long a session may stay unused before it expires. Catalogue files are
    // kept in catalogueFolder. An empty log writes to standard error.
    KVSoapServiceHandler(PlatformStore& store, const QString& catalogueFolder,
                         std::chrono::minutes sessionTtl = std::chrono::minutes(60),
                         LogSink log = {}, LoginPolicy throttle = {});

    // The address clients reach the platform at ("http://host:port"); catalogue addresses
    // start with it.
    void setPublicUrl(const QString& url) { m_publicUrl = url; }
    // The catalogue files, which the web front serves and housekeeping clears.
    PriCatFiles& catalogueFiles() { return m_catalogues; }
    // The web path catalogue files are served under.
    static const QString kCataloguePath;

    QString serviceNamespace() const override;
    QByteArray call(soap::Reader& request, const QString& clientAddress) override;
    // Login: its password hash is by design the costliest thing the platform does.
    CallCost cost(const QString& operation) const override;

private:
    // One call in progress: its request, and whose call it turned out to be.
    struct Call {
        soap::Reader& request;
        const QString& clientAddress;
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
    QByteArray getPRICATFILEURL(Call& call);
    QByteArray deletePRICATFILE(Call& call);
    QByteArray orderPRICATFILE(Call& call);
    QByteArray sndPricatToFena(Call& call);
    QByteArray registerActivity(Call& call);
    QByteArray sendPlatformMessage(Call& call);
    QByteArray readPlatformMessages(Call& call);
    // A catalogue operation's caller and request, once the caller may act for its customer.
    struct CatalogueCall {
        UserRecord caller;
        TKVPriCatRequest request;
    };
    CatalogueCall catalogueCall(Call& call);
    // Throws EServerFault unless caller may act for custNo: one of their customers, or their
    // own customer number. what names the refused thing in the message ("orders").
    void requireCustomer(const UserRecord& caller, const QString& custNo, const char* what) const;

    // The session id of the request's session header, empty without one.
    static QString sessionIdOf(Call& call);
    // The user of the request's session; throws EServerFault when it is not valid.
    UserRecord requireSession(Call& call);

    PlatformStore& m_store;
    PriCatFiles m_catalogues;
    ActivityLog m_activities;
    DirectoryStore m_directory;
    MessageStore m_messages;
    MessageQuota m_messageQuota;
    QString m_publicUrl;
    std::chrono::minutes m_sessionTtl;
    LogSink m_log;
    LoginThrottle m_throttle;
    std::map<QString, Operation> m_operations;
};

} // namespace kv::platform

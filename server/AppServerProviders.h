#pragma once

#include "server/DirectoryStore.h"
#include "server/PlatformStore.h"
#include "server/SoapDispatcher.h"
#include "soap/AppServerContract.h"

#include <chrono>
#include <optional>

namespace kv::platform {

// The platform side of IAppServerSOAP: SAS_GetRecords answers the XML data packets of the
// providers provDOMAINS (anyone), provONLINEUSERS (a valid session) and provUSERMENU (a
// user's own menu, or the public one of user 0). Only the one fixed command text of
// provUSERMENU is accepted; its parameters are bound, and no text a client sends is ever run
// as SQL. Every call is recorded in the store.
class AppServerProviders : public SoapService {
public:
    // The command text of provUSERMENU, compared with white space runs as one blank and letter
    // case aside.
    static constexpr char kUserMenuCommand[] =
        "select * from TRANSLATEDUSERMENU(:pUSERID, :pLANGUAGE)";

    // sessionTtl: how long a session may stay unused before it expires (as the service's).
    AppServerProviders(PlatformStore& store, std::chrono::minutes sessionTtl);

    QString serviceNamespace() const override;
    QByteArray call(soap::Reader& request, const QString& clientAddress) override;
    // Each provider reads a few rows of one indexed query: at most a company's users.
    CallCost cost(const QString&) const override { return CallCost::Light; }

private:
    // One SAS_GetRecords call: what it asks, and whose call it turned out to be.
    struct Request {
        soap::Reader& message;
        QString provider;
        QString commandText;
        ProviderParams params;
        int count = -1;
        std::optional<int> userId;
    };
    using Provider = QByteArray (AppServerProviders::*)(Request&);

    QByteArray getRecords(Request& request);
    QByteArray domains(Request& request);
    QByteArray onlineUsers(Request& request);
    QByteArray userMenu(Request& request);

    // Throws unless the request carries neither command text nor parameters.
    static void requireNoCommand(const Request& request);
    // The user of the request's session header; throws EServerFault when it is not valid.
    UserRecord requireSession(Request& request);

    PlatformStore& m_store;
    DirectoryStore m_directory;
    std::chrono::minutes m_sessionTtl;
};

} // namespace kv::platform

/*
 * Answers the one record-fetching operation of the application server interface with XML data
 * packets. call() checks the operation name and passes a Request to getRecords(), which fills it
 * from the message, picks a provider by name and wraps the packet that comes back. A provider
 * checks its arguments and, where needed, the session before it reads the directory. The Request
 * is shared along the way: requireSession() leaves the user id in it, and call() reads it
 * afterwards to record whose call it was.
 */
#include "AppServerProviders.h"

#include "server/DataPacketWriter.h"
#include "soap/KVSoapContract.h"

#include <map>

namespace kv::platform {

namespace {

using T = PacketFieldType;

const std::vector<PacketField>& domainFields() {
    // The order here is a contract with domains(), which fills its rows by position; change both
    // together.
    static const std::vector<PacketField> fields = {
        {"DOMAINID", T::Integer},       {"MASTERDOMAINID", T::Integer},
        {"DOMAINNAME", T::String, 100}, {"ENDPOINT", T::String, 255},
        {"SCRIPTS", T::String, 30},     {"INTERFACE", T::String, 50},
        {"SERVER", T::String, 30},      {"KVXLOC", T::String, 50},
        {"REMARKS", T::Binary},         {"DOMAINICON", T::Binary}};
    return fields;
}

const std::vector<PacketField>& onlineUserFields() {
    // onlineUsers() fills rows in this order and repeats the text widths 30, 30, 3 and 100 in its
    // fitted() calls, so a width changed here must change there too.
    static const std::vector<PacketField> fields = {{"clcSTATUS", T::Integer, 0, 0, false, true},
                                                    {"USER_ID", T::Integer, 0, 0, true},
                                                    {"FIRST_NAME", T::String, 30},
                                                    {"LAST_NAME", T::String, 30},
                                                    {"LANGUAGE_CODE", T::String, 3, 0, true},
                                                    {"SESSIONID", T::String, 32},
                                                    {"SESSIONTIME", T::DateTime},
                                                    {"ISONLINE", T::Decimal, 15, 9},
                                                    {"EMAIL", T::String, 100}};
    return fields;
}

const std::vector<PacketField>& userMenuFields() {
    // The order matches the values userMenu() passes to addRow.
    static const std::vector<PacketField> fields = {
        {"AAPPID", T::Integer},       {"AMASTERAPPID", T::Integer},
        {"AAPPNAME", T::String, 100}, {"ACOMMANDURL", T::String, 255},
        {"AICON", T::Binary},         {"ACAPTION", T::String, 255},
        {"ACLASSID", T::String, 38},  {"ADISPINTF", T::String, 255},
        {"AHELPTEXT", T::Memo}};
    return fields;
}

// Turns an unset optional into a default PacketValue, which marks the field as having no value,
// unlike an empty text or a 0.
template <typename V> PacketValue orNull(const std::optional<V>& value) {
    return value ? PacketValue(*value) : PacketValue();
}

// text cut to width characters (a surrogate pair stays whole): the presence list shows what
// users entered about themselves, which no width was checked against.
QString fitted(const QString& text, int width) {
    // Low surrogates are not counted, so the cut falls in front of a whole character. With width
    // 3, "de-DE" reaches a count of 4 at index 3 and comes back as "de-".
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isLowSurrogate() && ++characters > width) {
            return text.left(i);
        }
    }
    return text;
}

// Whether a packet of count rows (-1: all) takes another row.
bool takesMore(int count, const DataPacketWriter& packet) {
    // Asked before a row is added: with count 2 it says yes at 0 and 1 rows and no at 2. A count
    // of 0 gives a packet with no rows.
    return count < 0 || packet.rowCount() < count;
}

// A text of the client's, shortened for a fault message.
QString quoted(const QString& text) {
    // At most 64 characters of the text are kept, so the result is never longer than 69 with the
    // dots and the quotes.
    return u'"' + (text.size() > 64 ? text.left(64) + QStringLiteral("...") : text) + u'"';
}

} // namespace

AppServerProviders::AppServerProviders(PlatformStore& store, std::chrono::minutes sessionTtl)
    : m_store(store), m_directory(store), m_sessionTtl(sessionTtl) {}

QString AppServerProviders::serviceNamespace() const {
    return QString::fromLatin1(soap::kAppServerNs);
}

QByteArray AppServerProviders::call(soap::Reader& message, const QString&) {
    const QString operation = message.operation();
    if (operation != QLatin1String(soap::kGetRecordsOperation)) {
        // Recorded under one name: what a caller makes up never reaches the store.
        m_store.recordCall(PlatformStore::kUnknownOperation, std::nullopt);
        throw EClientFault(QStringLiteral("Unknown operation %1").arg(operation));
    }
    // The user id starts out unset and stays so for calls that need no session.
    Request request{message, {}, {}, {}, -1, std::nullopt};
    QByteArray answer;
    try {
        answer = getRecords(request);
    } catch (...) {
        // Failed calls are recorded too. If the session was accepted before the failure, as when
        // someone asks for another user's menu, the record names that user. The bare throw passes
        // on the original exception with its type intact.
        m_store.recordCall(operation, request.userId);
        throw;
    }
    m_store.recordCall(operation, request.userId);
    return answer;
}

QByteArray AppServerProviders::getRecords(Request& request) {
    // Names are matched exactly, letter case included. A new provider needs an entry here and a
    // member function that takes the Request.
    static const std::map<QString, Provider> providers = {
        {QStringLiteral("provDOMAINS"), &AppServerProviders::domains},
        {QStringLiteral("provONLINEUSERS"), &AppServerProviders::onlineUsers},
        {QStringLiteral("provUSERMENU"), &AppServerProviders::userMenu}};
    request.provider = request.message.get<QString>("ProviderName");
    // A message without Count asks for all rows.
    request.count = request.message.getOr("Count", -1);
    request.commandText = request.message.getOr("CommandText", QString());
    for (const soap::TProviderParam& param :
         request.message.getOr("Params", std::vector<soap::TProviderParam>())) {
        request.params.push_back(soap::fromWire(param));
    }
    // Options and OwnerData change nothing: every packet carries its field list.
    const auto provider = providers.find(request.provider);
    if (provider == providers.end()) {
        throw EClientFault(QStringLiteral("Unknown provider %1").arg(quoted(request.provider)));
    }
    // Checked before any provider runs, so takesMore() only has to tell -1 from a real limit.
    if (request.count < -1) {
        throw EClientFault(QStringLiteral("Count is %1; it must be -1 for every row, or a number "
                                          "of rows from 0")
                               .arg(request.count));
    }
    const QByteArray packet = (this->*provider->second)(request);
    soap::Writer answer(soap::kAppServerNs, QString::fromLatin1(soap::kGetRecordsOperation) +
                                                QStringLiteral("Response"));
    answer.param("return", packet);
    return answer.toBytes();
}

// For providers with a fixed query: refusing the extra input tells the client that it would have
// had no effect.
void AppServerProviders::requireNoCommand(const Request& request) {
    if (!request.commandText.isEmpty() || !request.params.empty()) {
        throw EClientFault(QStringLiteral("The provider %1 takes no command text and no parameters")
                               .arg(quoted(request.provider)));
    }
}

// Looks up the session named in the message header, with m_sessionTtl as the time it may stay
// unused. A missing header, an empty id and a session the store does not accept all end in the
// same fault, so the client cannot tell them apart.
UserRecord AppServerProviders::requireSession(Request& request) {
    const std::optional<TKVSessionInfo> header =
        request.message.header<TKVSessionInfo>(soap::kSessionHeader);
    std::optional<UserRecord> user;
    if (header && !header->SessionID.isEmpty()) {
        user = m_store.useSession(header->SessionID, m_sessionTtl);
    }
    if (!user) {
        throw EServerFault(QStringLiteral("Session expired or invalid"));
    }
    // Kept for call(), which records the user once the provider has finished or failed.
    request.userId = user->id;
    return *user;
}

// Needs no session, so the call is recorded without a user.
QByteArray AppServerProviders::domains(Request& request) {
    requireNoCommand(request);
    DataPacketWriter packet(domainFields());
    for (const DomainRecord& d : m_directory.domains()) {
        // The limit is tested before the row is added, which makes a count of 0 work.
        if (!takesMore(request.count, packet)) {
            break;
        }
        packet.addRow({d.id, orNull(d.masterDomainId), d.name, d.endpoint, d.scripts,
                       d.interfaceName, d.server, d.packageLocation,
                       // A blob, as the agent declares it: the text's UTF-8 bytes.
                       d.remarks ? PacketValue(d.remarks->toUtf8()) : PacketValue(),
                       orNull(d.icon)});
    }
    return packet.toBytes();
}

QByteArray AppServerProviders::onlineUsers(Request& request) {
    requireNoCommand(request);
    // The caller's record is also what the directory needs to work out the presence list, so the
    // session check has to come first.
    const UserRecord caller = requireSession(request);
    DataPacketWriter packet(onlineUserFields());
    for (const PresenceRecord& u : m_directory.presence(caller, m_sessionTtl)) {
        if (!takesMore(request.count, packet)) {
            break;
        }
        // A user counts as online when the directory gives a session start. The row then says 1 in
        // both clcSTATUS and ISONLINE; otherwise it says -1 in the first, 0 in the second, and
        // SESSIONTIME has no value.
        const bool online = u.sessionStart.has_value();
        // SESSIONID stays empty: another user's session id would let the caller act as them.
        packet.addRow({online ? 1 : -1, u.userId, fitted(u.firstName, 30), fitted(u.lastName, 30),
                       fitted(u.language, 3), QString(), orNull(u.sessionStart), online ? 1 : 0,
                       fitted(u.email, 100)});
    }
    return packet.toBytes();
}

QByteArray AppServerProviders::userMenu(Request& request) {
    const QString command = QString::fromLatin1(kUserMenuCommand);
    // simplified() trims the ends and turns line breaks and runs of blanks into one blank, so a
    // command spread over two lines matches. Blanks are not added or removed altogether: leaving
    // out the one after the comma is refused.
    if (request.commandText.simplified().compare(command, Qt::CaseInsensitive) != 0) {
        throw EClientFault(QStringLiteral("The provider %1 runs only the command text \"%2\"")
                               .arg(quoted(request.provider), command));
    }
    std::optional<int> userId;
    std::optional<QString> language;
    // Two parameters are required, in either order. The checks on !userId and !language send a
    // repeated name to the last branch, so pUSERID given twice fails although the number of
    // parameters is right.
    bool wellFormed = request.params.size() == 2;
    for (const ProviderParam& param : request.params) {
        if (param.name.compare(u"pUSERID", Qt::CaseInsensitive) == 0 && !userId &&
            std::holds_alternative<int>(param.value)) {
            userId = std::get<int>(param.value);
        } else if (param.name.compare(u"pLANGUAGE", Qt::CaseInsensitive) == 0 && !language &&
                   std::holds_alternative<QString>(param.value)) {
            language = std::get<QString>(param.value);
        } else {
            wellFormed = false; // unknown, repeated or of the wrong type
        }
    }
    if (!wellFormed || !userId || !language) {
        throw EClientFault(QStringLiteral("The provider %1 takes the parameters pUSERID (integer) "
                                          "and pLANGUAGE (text), nothing else")
                               .arg(quoted(request.provider)));
    }
    std::optional<int> menuOf; // none: nobody logged in, the public entries only
    // User 0 needs no session, and a session header sent along is not looked at. Any other number,
    // negative ones included, has to be the id of the session's own user.
    if (*userId != 0) {
        const UserRecord caller = requireSession(request);
        // requireSession() has already noted the caller, so a refused request is recorded under
        // the user who made it, not the one asked about.
        if (caller.id != *userId) {
            throw EServerFault(QStringLiteral("Access denied to the menu of user %1").arg(*userId));
        }
        menuOf = caller.id;
    }
    DataPacketWriter packet(userMenuFields());
    // An unset menuOf selects the public entries, so it must stay unset unless the session check
    // has passed.
    for (const MenuRow& r : m_directory.userMenu(menuOf, *language)) {
        if (!takesMore(request.count, packet)) {
            break;
        }
        packet.addRow({r.appId, r.masterAppId, r.appName, r.commandUrl, orNull(r.icon), r.caption,
                       r.classId, r.dispInterface, orNull(r.helpText)});
    }
    return packet.toBytes();
}

} // namespace kv::platform

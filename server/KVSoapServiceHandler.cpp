/*
 * Answers the SOAP operations of the platform service. call looks the operation up by name, runs
 * its method and records the call, whether it succeeds or fails. Apart from login, logoff and
 * checkSession, each operation first turns the session header into a user with requireSession,
 * then checks what that user may touch, and only then reads or changes the stores. Refusals are
 * thrown as faults, so an operation that returns has done its work. What the agent says about
 * itself is compared with the session's user or left unused.
 */
#include "KVSoapServiceHandler.h"

#include "server/OrderConfirmation.h"
#include "server/PasswordHash.h"
#include "soap/KVSoapContract.h"

#include <algorithm>
#include <cstdlib>

namespace kv::platform {

namespace {

// Fills the header that a login answers with. When it comes back in later calls only its SessionID
// is read; the user's rights and customer are taken from the store again.
TKVSessionInfo sessionRecord(const UserRecord& user, const QString& sessionId) {
    TKVSessionInfo session;
    session.UserName = user.userName;
    session.SessionID = sessionId;
    session.CompanyID = user.companyId;
    session.UserID = user.id;
    session.DataPrivilege = user.dataPrivilege;
    session.CustomerLevel = user.customerLevel;
    session.GroupType = user.groupType;
    session.GroupID = user.groupId;
    session.FirstName = user.firstName;
    session.LastName = user.lastName;
    session.custNo = user.custNo;
    session.Language = user.language;
    session.GroupDescr = user.groupDescr;
    session.AccessLevel = user.accessLevel;
    session.CompanyName = user.companyName;
    session.CustomerGroup = user.customerGroup;
    session.Email = user.email;
    session.Mobile = user.mobile;
    session.Fax = user.fax;
    return session; // Pwd and ValidationServer stay empty: the caller knows both
}

// text cut to at most length characters, never inside a surrogate pair.
QString cutTo(const QString& text, int length) {
    // Counts characters, not UTF-16 units: a pair takes two units but one step. With length 2, a
    // letter, a pair and another letter end after unit 3, so the pair stays whole. A surrogate
    // without its partner counts as one character.
    qsizetype end = 0;
    for (int n = 0; n < length && end < text.size(); ++n) {
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                       text.at(end + 1).isLowSurrogate()
                   ? 2
                   : 1;
    }
    return text.left(end);
}

// "1 second", "N seconds": how long a refused caller waits.
QString waitText(std::chrono::seconds wait) {
    return wait.count() == 1 ? QStringLiteral("1 second")
                             : QStringLiteral("%1 seconds").arg(wait.count());
}

// Lines of posted orders carry an article and a quantity only: the price comes from the
// article table ("0.00" for an article it does not know), nothing is allocated or discounted.
void fillFigures(PlatformStore& store, TKVMAIOrderLineArray& lines) {
    // Prices found so far, by article number, so that an order naming an article on ten lines asks
    // the database once.
    std::map<QString, QString> prices;
    store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, "SELECT price_cents FROM articles WHERE article_no = ?");
        for (TKVMAIOrderLine& line : lines) {
            // Put in as "0.00" before the look-up; an article without a row keeps that. When the
            // number is already there, added is false and the earlier price is used.
            auto [price, added] = prices.try_emplace(line.ArticleNumber, QStringLiteral("0.00"));
            if (added) {
                // The statement may still stand on the row of the previous article and has to be
                // reset before it takes a new value.
                select.reset();
                select.bind(line.ArticleNumber);
                if (select.step()) {
                    // Whole cents become a decimal text without floating point: 1205 gives
                    // "12.05", and 7 gives "0.07" thanks to the padding to two digits.
                    const int cents = select.integer(0);
                    price->second = QStringLiteral("%1.%2")
                                        .arg(cents / 100)
                                        .arg(std::abs(cents % 100), 2, 10, QLatin1Char('0'));
                }
            }
            // Only empty fields are filled, here and below; a figure that the line already carries
            // is kept.
            if (line.GUP.isEmpty()) {
                line.GUP = price->second;
            }
            if (line.AllocatedQty.isEmpty()) {
                line.AllocatedQty = QStringLiteral("0");
            }
            if (line.Discount.isEmpty()) {
                line.Discount = QStringLiteral("0");
            }
        }
    });
}

} // namespace

// Begins and ends with a slash: the file name is added directly behind it, and the public URL in
// front must not end with one.
const QString KVSoapServiceHandler::kCataloguePath = QStringLiteral("/pricat/");

// The stores built here all work on the same PlatformStore, which must outlive the handler. The
// table ties each SOAP name to its method; a new operation is unreachable until it is listed
// there, and names must match in letter case, as in "GetMAIOrderHeaders" beside "getMAIOrder".
KVSoapServiceHandler::KVSoapServiceHandler(PlatformStore& store, const QString& catalogueFolder,
                                           std::chrono::minutes sessionTtl, LogSink log,
                                           LoginPolicy throttle)
    : m_store(store), m_catalogues(store, catalogueFolder), m_activities(store), m_directory(store),
      m_messages(store), m_sessionTtl(sessionTtl),
      m_log(log ? std::move(log) : LogSink(&writeToStandardError)), m_throttle(throttle),
      m_operations{
          {QStringLiteral("Login"), &KVSoapServiceHandler::login},
          {QStringLiteral("Logoff"), &KVSoapServiceHandler::logoff},
          {QStringLiteral("checkSession"), &KVSoapServiceHandler::checkSession},
          {QStringLiteral("getUserCustomers"), &KVSoapServiceHandler::getUserCustomers},
          {QStringLiteral("postEDIOrder"), &KVSoapServiceHandler::postEDIOrder},
          {QStringLiteral("GetMAIOrderHeaders"), &KVSoapServiceHandler::GetMAIOrderHeaders},
          {QStringLiteral("getMAIOrder"), &KVSoapServiceHandler::getMAIOrder},
          {QStringLiteral("getPRICATFILEURL"), &KVSoapServiceHandler::getPRICATFILEURL},
          {QStringLiteral("deletePRICATFILE"), &KVSoapServiceHandler::deletePRICATFILE},
          {QStringLiteral("orderPRICATFILE"), &KVSoapServiceHandler::orderPRICATFILE},
          {QStringLiteral("sndPricatToFena"), &KVSoapServiceHandler::sndPricatToFena},
          {QStringLiteral("registerActivity"), &KVSoapServiceHandler::registerActivity},
          {QStringLiteral("sendPlatformMessage"), &KVSoapServiceHandler::sendPlatformMessage},
          {QStringLiteral("readPlatformMessages"), &KVSoapServiceHandler::readPlatformMessages}} {}

QString KVSoapServiceHandler::serviceNamespace() const {
    return QString::fromLatin1(soap::kServiceNs);
}

// Judges by the name alone, before anything is known about the caller. A name that is not listed,
// even one that does not exist, counts as Usual.
CallCost KVSoapServiceHandler::cost(const QString& operation) const {
    if (operation == QLatin1String("Login")) {
        return CallCost::Costly;
    }
    // What every logged-in agent calls every few seconds: a session look-up and a row or two.
    static const QLatin1String light[] = {
        QLatin1String("checkSession"), QLatin1String("readPlatformMessages"),
        QLatin1String("sendPlatformMessage"), QLatin1String("registerActivity"),
        QLatin1String("Logoff")};
    return std::find(std::begin(light), std::end(light), operation) != std::end(light)
               ? CallCost::Light
               : CallCost::Usual;
}

QByteArray KVSoapServiceHandler::call(soap::Reader& request, const QString& clientAddress) {
    // The user is unknown at first; the operation fills it in as soon as it has found the session,
    // and the record of the call below uses it.
    Call current{request, clientAddress, std::nullopt};
    const QString name = request.operation();
    const auto operation = m_operations.find(name);
    if (operation == m_operations.end()) {
        // Recorded under one name: what a caller makes up never reaches the store.
        m_store.recordCall(PlatformStore::kUnknownOperation, std::nullopt);
        throw EClientFault(QStringLiteral("Unknown operation %1").arg(name));
    }
    QByteArray answer;
    try {
        // The table holds pointers to members, hence the call through this.
        answer = (this->*operation->second)(current);
    } catch (...) {
        // A failed call is recorded too. When it failed after the session was found, for example
        // on a customer the user may not see, the record names the user; otherwise it names
        // nobody. The fault then goes on to the caller unchanged.
        m_store.recordCall(name, current.userId);
        throw;
    }
    m_store.recordCall(name, current.userId);
    return answer;
}

// A missing header and an empty id both come out as an empty text, which the callers take as no
// session without asking the store.
QString KVSoapServiceHandler::sessionIdOf(Call& call) {
    const std::optional<TKVSessionInfo> header =
        call.request.header<TKVSessionInfo>(soap::kSessionHeader);
    return header ? header->SessionID : QString();
}

// The gate of the operations that need a user. A missing, unknown or expired session gives the
// same fault. The user returned here, not an id from the request, is what later checks must use.
UserRecord KVSoapServiceHandler::requireSession(Call& call) {
    const QString sessionId = sessionIdOf(call);
    std::optional<UserRecord> user;
    if (!sessionId.isEmpty()) {
        user = m_store.useSession(sessionId, m_sessionTtl);
    }
    if (!user) {
        throw EServerFault(QStringLiteral("Session expired or invalid"));
    }
    // Set before the operation's own checks, so that their refusals are recorded under this user.
    call.userId = user->id;
    return *user;
}

QByteArray KVSoapServiceHandler::login(Call& call) {
    const auto userName = call.request.get<QString>("aUserName");
    const auto password = call.request.get<QString>("aPassword");
    // Refused before the password is looked at: a guess made meanwhile tells nothing.
    const std::chrono::seconds wait = m_throttle.waitBefore(userName, call.clientAddress);
    if (wait.count() > 0) {
        m_log(logLine(QStringLiteral("login refused for \"%1\" from %2: too many failures, %3 s "
                                     "to wait")
                          .arg(loggable(userName), loggable(call.clientAddress))
                          .arg(wait.count())));
        throw EServerFault(
            QStringLiteral("Too many failed logins; try again in %1").arg(waitText(wait)));
    }
    const std::optional<UserRecord> user = m_store.authenticate(userName, password);
    if (!user) {
        // Counted before the fault is thrown, so the next attempt already meets the new count.
        const int inARow = m_throttle.failed(userName, call.clientAddress);
        m_log(logLine(QStringLiteral("login failed for \"%1\" from %2 (%3 in a row)")
                          .arg(loggable(userName), loggable(call.clientAddress))
                          .arg(inARow)));
        // One text for an unknown name and a wrong password, so the answer does not tell which
        // names exist.
        throw EServerFault(QStringLiteral("Incorrect Username or password"));
    }
    m_throttle.succeeded(userName);
    call.userId = user->id;
    const QString sessionId = newSessionId();
    // Opened before the answer is built, so the agent never gets an id that the store does not
    // know.
    m_store.openSession(sessionId, user->id);
    soap::Writer answer(soap::kServiceNs, QStringLiteral("LoginResponse"));
    // The session id travels only in this header; the body says no more than true.
    answer.header(soap::kSessionHeader, soap::kHeaderNs, sessionRecord(*user, sessionId));
    answer.param("return", true);
    return answer.toBytes();
}

// Does not go through requireSession: logging off without a session, or with one that has ended,
// is no error and answers false.
QByteArray KVSoapServiceHandler::logoff(Call& call) {
    const QString sessionId = sessionIdOf(call);
    bool wasOpen = false;
    if (!sessionId.isEmpty()) {
        const SessionEnd end = m_store.closeSession(sessionId, m_sessionTtl);
        wasOpen = end.wasOpen;
        // Taken from the closed session, so that the record of the call still names who logged
        // off.
        call.userId = end.userId;
    }
    soap::Writer answer(soap::kServiceNs, QStringLiteral("LogoffResponse"));
    answer.param("return", wasOpen);
    return answer.toBytes();
}

// Makes the same look-up as requireSession but answers false where that one throws, since asking
// is the purpose of this call.
QByteArray KVSoapServiceHandler::checkSession(Call& call) {
    const QString sessionId = sessionIdOf(call);
    std::optional<UserRecord> user;
    if (!sessionId.isEmpty()) {
        user = m_store.useSession(sessionId, m_sessionTtl);
    }
    if (user) {
        call.userId = user->id;
    }
    soap::Writer answer(soap::kServiceNs, QStringLiteral("checkSessionResponse"));
    answer.param("return", user.has_value());
    return answer.toBytes();
}

QByteArray KVSoapServiceHandler::getUserCustomers(Call& call) {
    const UserRecord caller = requireSession(call);
    // May be left out; an empty name stands for the caller.
    const QString userName = call.request.getOr("aUserName", QString());
    // A user acts for their own customers only: naming anyone else is refused.
    if (!userName.isEmpty() && userName.compare(caller.userName, Qt::CaseInsensitive) != 0) {
        throw EServerFault(
            QStringLiteral("Access denied to the customers of \"%1\"").arg(userName));
    }
    // Looked up by the id of the session's user; the name in the request has only been compared
    // and selects nothing.
    const QStringList customers = m_store.customersOf(caller.id);
    soap::Writer answer(soap::kServiceNs, QStringLiteral("getUserCustomersResponse"));
    answer.param("return", customers);
    return answer.toBytes();
}

QByteArray KVSoapServiceHandler::postEDIOrder(Call& call) {
    const UserRecord caller = requireSession(call);
    const auto custNo = call.request.get<QString>("aCustNo");
    // Comes before anything is stored, so a refused order leaves no lines behind.
    requireCustomer(caller, custNo, "orders");
    const QStringList lines = call.request.getOr("aFile", QStringList());
    // The lines are kept as they came, and the confirmation is worked out from them.
    // GetMAIOrderHeaders and getMAIOrder later build their answers from the stored lines in the
    // same way, so no confirmation has to be stored.
    m_store.addPostedLines(caller.id, custNo, lines);
    const OrderConfirmation confirmation = confirmOrders(lines, caller.companyId, custNo);
    soap::Writer answer(soap::kServiceNs, QStringLiteral("postEDIOrderResponse"));
    answer.param("confHeaders", confirmation.headers);
    answer.param("confDetails", confirmation.details);
    return answer.toBytes();
}

void KVSoapServiceHandler::requireCustomer(const UserRecord& caller, const QString& custNo,
                                           const char* what) const {
    // An empty number is refused first, because it would otherwise match a caller whose own
    // customer number is empty. The caller's own number passes without a query; any other must be
    // among their customers. The argument what only words the message.
    if (custNo.isEmpty() || (custNo != caller.custNo && !m_store.hasCustomer(caller.id, custNo))) {
        throw EServerFault(QStringLiteral("Access denied to the %1 of customer \"%2\"")
                               .arg(QString::fromLatin1(what), custNo));
    }
}

QByteArray KVSoapServiceHandler::GetMAIOrderHeaders(Call& call) {
    const UserRecord caller = requireSession(call);
    // Left out, it becomes empty and is refused by requireCustomer rather than standing for some
    // default customer.
    const QString custNo = call.request.getOr("aCust", QString());
    requireCustomer(caller, custNo, "orders");
    // Selected by customer and not by who posted, so the check above is all that limits what the
    // caller sees. Only lines that begin like an order header are fetched, as the details are not
    // part of this answer.
    const QStringList lines = m_store.postedLinesOf(custNo, orderHeaderLineStart());
    soap::Writer answer(soap::kServiceNs, QStringLiteral("GetMAIOrderHeadersResponse"));
    answer.param("return", confirmOrders(lines, caller.companyId, custNo).headers);
    return answer.toBytes();
}

QByteArray KVSoapServiceHandler::getMAIOrder(Call& call) {
    const UserRecord caller = requireSession(call);
    const QString orderNo = call.request.getOr("aOrderNo", QString());
    const QString custNo = call.request.getOr("aCust", QString());
    requireCustomer(caller, custNo, "orders");
    // The start of the line narrows the fetch to this order. When no line matches there is nothing
    // to confirm from.
    const QStringList lines = m_store.postedLinesOf(custNo, orderLineStart(orderNo));
    TKVMAIOrderLineArray details = confirmOrderLines(lines, orderNo, caller.companyId, custNo);
    // Has to follow the confirmation, since it looks prices up by the article numbers that the
    // confirmed lines carry.
    fillFigures(m_store, details);
    soap::Writer answer(soap::kServiceNs, QStringLiteral("getMAIOrderResponse"));
    answer.param("return", details);
    return answer.toBytes();
}

KVSoapServiceHandler::CatalogueCall KVSoapServiceHandler::catalogueCall(Call& call) {
    // Braced values are evaluated from left to right, so the session is checked before the request
    // is read; a caller without one gets the session fault whatever else they sent.
    CatalogueCall c{requireSession(call), call.request.get<TKVPriCatRequest>("request")};
    // Makes this the shared entry check of the catalogue operations: what it returns has a valid
    // user and a customer that user may act for.
    requireCustomer(c.caller, c.request.Custno, "catalogue");
    return c;
}

// Catalogue file errors reach the caller as server faults with their message.
QByteArray KVSoapServiceHandler::getPRICATFILEURL(Call& call) {
    const CatalogueCall c = catalogueCall(call);
    // Issued under the caller's id, the same id that deletePRICATFILE hands over with the file
    // name.
    const QString name = m_catalogues.issue(c.caller.id, c.request.Custno, c.request.Language);
    soap::Writer answer(soap::kServiceNs, QStringLiteral("getPRICATFILEURLResponse"));
    // Joined as plain text: the public URL, then "/pricat/", then the name from the catalogue
    // store.
    answer.param("return", m_publicUrl + kCataloguePath + name);
    return answer.toBytes();
}

QByteArray KVSoapServiceHandler::deletePRICATFILE(Call& call) {
    const UserRecord caller = requireSession(call);
    m_catalogues.remove(call.request.getOr("aFileName", QString()), caller.id);
    // The answer carries no value, so a failed removal can show itself only as a fault.
    return soap::Writer(soap::kServiceNs, QStringLiteral("deletePRICATFILEResponse")).toBytes();
}

QByteArray KVSoapServiceHandler::orderPRICATFILE(Call& call) {
    const CatalogueCall c = catalogueCall(call);
    // Tested before the request is stored, because the address becomes part of it and is also the
    // answer.
    if (c.caller.email.isEmpty()) {
        throw EServerFault(
            QStringLiteral("No mail address is known for the user \"%1\"").arg(c.caller.userName));
    }
    // Only stores the request; nothing is mailed during the call. The answer tells the user which
    // address was noted.
    m_store.addPriCatRequest({QStringLiteral("order"), c.caller.id, c.request.Custno,
                              c.request.Language, c.caller.email});
    soap::Writer answer(soap::kServiceNs, QStringLiteral("orderPRICATFILEResponse"));
    answer.param("return", c.caller.email);
    return answer.toBytes();
}

QByteArray KVSoapServiceHandler::sndPricatToFena(Call& call) {
    const CatalogueCall c = catalogueCall(call);
    // Same record as for an ordered catalogue but with another kind and an empty address, which is
    // why a user without mail is not refused here.
    m_store.addPriCatRequest(
        {QStringLiteral("fena"), c.caller.id, c.request.Custno, c.request.Language, QString()});
    soap::Writer answer(soap::kServiceNs, QStringLiteral("sndPricatToFenaResponse"));
    // Means that the request has been stored, not that anything was sent.
    answer.param("return", true);
    return answer.toBytes();
}

// Recorded for the session's own user only, and only for the applications of their menu: the
// ids the agent sends are checked, never trusted.
QByteArray KVSoapServiceHandler::registerActivity(Call& call) {
    const UserRecord caller = requireSession(call);
    const auto applicationId = call.request.get<int>("aApplicationID");
    const auto userId = call.request.get<int>("aUserID");
    const QString activity = call.request.getOr("aActivity", QString());
    // The agent must name the session's own user; another id is refused instead of being quietly
    // replaced, unlike the sender of a message.
    if (userId != caller.id) {
        throw EServerFault(QStringLiteral("Access denied to the activity of user %1").arg(userId));
    }
    // A missing text arrives here as an empty one and is refused as well.
    if (activity.isEmpty()) {
        throw EServerFault(QStringLiteral("The activity text is empty"));
    }
    // Characters as the table counts them, not UTF-16 units.
    if (activity.toUcs4().size() > ActivityLog::kMaxActivityLength) {
        throw EServerFault(QStringLiteral("The activity text is longer than %1 characters")
                               .arg(ActivityLog::kMaxActivityLength));
    }
    // A record is one line of `kvplatform activity`.
    if (std::any_of(activity.cbegin(), activity.cend(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; })) {
        throw EServerFault(QStringLiteral("The activity text holds a control character"));
    }
    // Unknown and not granted sound the same: the answer tells nothing about other menus.
    if (!m_directory.holdsEntry(caller.id, applicationId)) {
        throw EServerFault(
            QStringLiteral("Access denied to the application %1").arg(applicationId));
    }
    // Reached only after all the checks, so a refused activity leaves no record. The caller's id
    // equals the one sent by now.
    m_activities.record(caller.id, applicationId, activity);
    return soap::Writer(soap::kServiceNs, QStringLiteral("registerActivityResponse")).toBytes();
}

// The sender is the session's own user. The sender id the agent claims is not looked at:
// recording the session's user makes a forged sender impossible, and agents that send 0 or a
// stale id keep working. The receiver must be one the sender may see, as in the presence list;
// a user who does not exist and one of another company get the same answer, so that nobody
// learns the ids of other companies' users. The texts are passed on as they came, never
// interpreted or logged.
QByteArray KVSoapServiceHandler::sendPlatformMessage(Call& call) {
    const UserRecord caller = requireSession(call);
    const QString server = call.request.getOr("aSenderValidationSrv", QString());
    const auto receiverId = call.request.get<int>("aReceiverID");
    const QString text = call.request.getOr("aMsg", QString());
    if (text.isEmpty()) {
        throw EServerFault(QStringLiteral("The message text is empty"));
    }
    // Characters as the table counts them, not UTF-16 units.
    if (text.toUcs4().size() > MessageStore::kMaxTextLength) {
        throw EServerFault(QStringLiteral("The message text is longer than %1 characters")
                               .arg(MessageStore::kMaxTextLength));
    }
    // Comes after the text checks, so a message refused for its text is not charged, but before
    // the receiver is looked up, so trying out receiver ids runs into the quota too. The size is
    // in UTF-8 bytes, not characters: ten times "ä" asks for 20.
    const std::chrono::seconds wait = m_messageQuota.take(caller.id, text.toUtf8().size());
    if (wait.count() > 0) {
        throw EServerFault(
            QStringLiteral("Too many messages; try again in %1").arg(waitText(wait)));
    }
    // Only informational, so a long one is cut rather than refused.
    if (!m_messages.record(caller.id, cutTo(server, MessageStore::kMaxServerLength), receiverId,
                           text)) {
        throw EServerFault(QStringLiteral("There is no user %1").arg(receiverId));
    }
    return soap::Writer(soap::kServiceNs, QStringLiteral("sendPlatformMessageResponse")).toBytes();
}

// A user reads only their own messages; each is handed out once, oldest first.
QByteArray KVSoapServiceHandler::readPlatformMessages(Call& call) {
    const UserRecord caller = requireSession(call);
    const auto receiverId = call.request.get<int>("aReceiverID");
    // The id decides nothing but has to agree with the session, so an agent holding a stale user
    // id gets a fault and not someone else's messages.
    if (receiverId != caller.id) {
        throw EServerFault(
            QStringLiteral("Access denied to the messages of user %1").arg(receiverId));
    }
    // Stays empty when nothing is waiting; the agent then gets an empty list, not a fault.
    TKVDirectMessageArray messages;
    // Taking from the store is what hands a message out, so this belongs after the check above.
    // Asking twice in a row gives the second call only what came in between.
    for (const MessageRecord& m : m_messages.take(caller.id)) {
        TKVDirectMessage message;
        message.SenderID = m.senderId;
        message.SenderValServer = m.senderServer;
        message.ReceiverID = m.receiverId;
        message.Msg = m.text;
        // The time the store noted for the message, not the time of this reading.
        message.TimeSent = m.sentAt;
        messages.push_back(std::move(message));
    }
    soap::Writer answer(soap::kServiceNs, QStringLiteral("readPlatformMessagesResponse"));
    answer.param("return", messages);
    return answer.toBytes();
}

} // namespace kv::platform

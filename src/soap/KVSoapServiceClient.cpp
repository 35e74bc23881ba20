/*
 * Carries out each service operation through one private method, exchange. An operation supplies
 * its name, a lambda that writes its parameters and a list of Want objects bound to the variables
 * that receive results; exchange adds the session headers, posts the message and has the answer
 * read into those variables. Two optional headers are the state shared between calls: the outbound
 * one is used up by the next call, and the response one is replaced by each answer. Neither is
 * locked, so calls on one object must not overlap.
 */
#include "KVSoapServiceClient.h"

#include "soap/KVSoapContract.h"
#include "soap/SoapTransport.h"

namespace kv {

using soap::Want;
using soap::Writer;

namespace {

// Only the limits are set; the other options keep the defaults of HttpOptions.
net::HttpOptions soapOptions(const net::TransferLimits& limits) {
    net::HttpOptions options;
    options.limits = limits;
    return options;
}

} // namespace

KVSoapServiceClient::KVSoapServiceClient(QString url, net::ProxySettings proxy,
                                         net::TlsSettings tls, net::TransferLimits limits)
    : m_url(std::move(url)), m_http(std::move(proxy), std::move(tls), soapOptions(limits)) {}

KVSoapServiceClient::~KVSoapServiceClient() = default;

void KVSoapServiceClient::exchange(const char* operation, const std::function<void(Writer&)>& fill,
                                   std::initializer_list<Want> wants) {
    Writer writer(soap::kServiceNs, QString::fromLatin1(operation));
    // The header is consumed before anything is sent. If the call then fails, it is gone, and a
    // retry must call setOutboundHeader again.
    if (m_outboundHeader) {
        writer.header(soap::kSessionHeader, soap::kHeaderNs, *m_outboundHeader);
        m_outboundHeader.reset(); // the next call only
    }
    fill(writer);
    // Clearing first keeps an old session from being taken for the new one: after a failed
    // transfer or an answer without the header, responseHeader() is empty.
    m_responseHeader.reset();
    // The session header is put ahead of the operation's own wants, so even an operation that
    // expects no result has it read.
    std::vector<Want> all{Want::header(soap::kSessionHeader, m_responseHeader)};
    all.insert(all.end(), wants.begin(), wants.end());
    soap::postSoapCall(m_http, m_url, soap::soapAction(operation), writer.toBytes(), all);
}

void KVSoapServiceClient::deletePRICATFILE(const QString& aFileName) {
    exchange("deletePRICATFILE", [&](Writer& w) { w.param("aFileName", aFileName); });
}

QString KVSoapServiceClient::getPRICATFILEURL(const TKVPriCatRequest& request) {
    QString url;
    // The Want is tied to the local variable, which is filled by the time exchange returns. The
    // name "return" is the result's element in the answer.
    exchange("getPRICATFILEURL", [&](Writer& w) { w.param("request", request); },
             {Want::param("return", url)});
    return url;
}

QString KVSoapServiceClient::orderPRICATFILE(const TKVPriCatRequest& request) {
    QString answer;
    exchange("orderPRICATFILE", [&](Writer& w) { w.param("request", request); },
             {Want::param("return", answer)});
    return answer;
}

void KVSoapServiceClient::postEDIOrder(const QString& aCustNo, const QStringList& aFile,
                                       TKVMAIOrderArray& confHeaders,
                                       TKVMAIOrderLineArray& confDetails) {
    // The one operation whose results have names of their own and go straight into the caller's
    // arrays. They are requested with Want::paramOr, while the other operations use Want::param.
    exchange(
        "postEDIOrder",
        [&](Writer& w) {
            w.param("aCustNo", aCustNo);
            w.param("aFile", aFile);
        },
        {Want::paramOr("confHeaders", confHeaders), Want::paramOr("confDetails", confDetails)});
}

TKVMAIOrderArray KVSoapServiceClient::GetMAIOrderHeaders(const QString& aCust) {
    TKVMAIOrderArray orders;
    exchange("GetMAIOrderHeaders", [&](Writer& w) { w.param("aCust", aCust); },
             {Want::param("return", orders)});
    return orders;
}

TKVMAIOrderLineArray KVSoapServiceClient::getMAIOrder(const QString& aCompanyNumber,
                                                      const QString& aCust,
                                                      const QString& aOrderNo) {
    TKVMAIOrderLineArray lines;
    exchange("getMAIOrder",
             [&](Writer& w) {
                 w.param("aCompanyNumber", aCompanyNumber);
                 w.param("aCust", aCust);
                 w.param("aOrderNo", aOrderNo);
             },
             {Want::param("return", lines)});
    return lines;
}

QStringList KVSoapServiceClient::getUserCustomers(const QString& aUserName) {
    QStringList customers;
    exchange("getUserCustomers", [&](Writer& w) { w.param("aUserName", aUserName); },
             {Want::param("return", customers)});
    return customers;
}

TKVCustomer KVSoapServiceClient::RetrieveCustomer(const QString& aCustomerCode) {
    TKVCustomer customer;
    exchange("RetrieveCustomer", [&](Writer& w) { w.param("aCustomerCode", aCustomerCode); },
             {Want::param("return", customer)});
    return customer;
}

// The message has no parameters, so only the outbound header can tell which session is meant. Set
// it directly before this call, as any call in between would use it up.
bool KVSoapServiceClient::checkSession() {
    bool valid = false;
    // exchange calls fill unconditionally, so an operation without parameters passes an empty
    // lambda; an empty std::function would throw std::bad_function_call.
    exchange("checkSession", [](Writer&) {}, {Want::param("return", valid)});
    return valid;
}

// A false result is a normal answer, while failures arrive as exceptions. The session from the
// answer is kept in responseHeader() but is not attached to later calls; the caller must pass it
// to setOutboundHeader each time.
bool KVSoapServiceClient::Login(const QString& aUserName, const QString& aPassword) {
    bool accepted = false;
    exchange("Login",
             [&](Writer& w) {
                 w.param("aUserName", aUserName);
                 w.param("aPassword", aPassword);
             },
             {Want::param("return", accepted)});
    return accepted;
}

bool KVSoapServiceClient::Logoff() {
    bool done = false;
    // The stored response header is cleared here as in any call, so copy the session beforehand if
    // it is still needed.
    exchange("Logoff", [](Writer&) {}, {Want::param("return", done)});
    return done;
}

void KVSoapServiceClient::OpenRetourCube(const TKVRetourRequest& pRequest) {
    // Without wants there is no result to return, yet the call still waits for the answer and
    // updates the session header.
    exchange("OpenRetourCube", [&](Writer& w) { w.param("pRequest", pRequest); });
}

void KVSoapServiceClient::OpenRETURNREASONS() {
    exchange("OpenRETURNREASONS", [](Writer&) {});
}

void KVSoapServiceClient::sendPlatformMessage(int aSenderID, const QString& aSenderValidationSrv,
                                              int aReceiverID, const QString& aMsg) {
    // Capturing by reference works because exchange runs the lambda before it returns and does not
    // store it.
    exchange("sendPlatformMessage", [&](Writer& w) {
        w.param("aSenderID", aSenderID);
        w.param("aSenderValidationSrv", aSenderValidationSrv);
        w.param("aReceiverID", aReceiverID);
        w.param("aMsg", aMsg);
    });
}

TKVDirectMessageArray KVSoapServiceClient::readPlatformMessages(int aReceiverID) {
    TKVDirectMessageArray messages;
    exchange("readPlatformMessages", [&](Writer& w) { w.param("aReceiverID", aReceiverID); },
             {Want::param("return", messages)});
    return messages;
}

void KVSoapServiceClient::registerActivity(int aApplicationID, int aUserID,
                                           const QString& aActivity) {
    exchange("registerActivity", [&](Writer& w) {
        w.param("aApplicationID", aApplicationID);
        w.param("aUserID", aUserID);
        w.param("aActivity", aActivity);
    });
}

bool KVSoapServiceClient::sndPricatToFena(const TKVPriCatRequest& request) {
    bool sent = false;
    exchange("sndPricatToFena", [&](Writer& w) { w.param("request", request); },
             {Want::param("return", sent)});
    return sent;
}

} // namespace kv

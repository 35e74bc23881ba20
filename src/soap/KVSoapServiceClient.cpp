#include "KVSoapServiceClient.h"

#include "soap/KVSoapContract.h"
#include "soap/SoapTransport.h"

namespace kv {

using soap::Reader;
using soap::Writer;

namespace {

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

std::unique_ptr<Reader> KVSoapServiceClient::exchange(const char* operation,
                                                      const std::function<void(Writer&)>& fill) {
    Writer writer(soap::kServiceNs, QString::fromLatin1(operation));
    if (m_outboundHeader) {
        writer.header(soap::kSessionHeader, soap::kHeaderNs, *m_outboundHeader);
        m_outboundHeader.reset(); // the next call only
    }
    fill(writer);
    m_responseHeader.reset();
    std::unique_ptr<Reader> reader =
        soap::postSoapCall(m_http, m_url, soap::soapAction(operation), writer.toBytes());
    m_responseHeader = reader->header<TKVSessionInfo>(soap::kSessionHeader);
    return reader;
}

void KVSoapServiceClient::deletePRICATFILE(const QString& aFileName) {
    exchange("deletePRICATFILE", [&](Writer& w) { w.param("aFileName", aFileName); });
}

QString KVSoapServiceClient::getPRICATFILEURL(const TKVPriCatRequest& request) {
    return exchange("getPRICATFILEURL", [&](Writer& w) { w.param("request", request); })
        ->get<QString>("return");
}

QString KVSoapServiceClient::orderPRICATFILE(const TKVPriCatRequest& request) {
    return exchange("orderPRICATFILE", [&](Writer& w) { w.param("request", request); })
        ->get<QString>("return");
}

void KVSoapServiceClient::postEDIOrder(const QString& aCustNo, const QStringList& aFile,
                                       TKVMAIOrderArray& confHeaders,
                                       TKVMAIOrderLineArray& confDetails) {
    auto reader = exchange("postEDIOrder", [&](Writer& w) {
        w.param("aCustNo", aCustNo);
        w.param("aFile", aFile);
    });
    confHeaders = reader->getOr("confHeaders", TKVMAIOrderArray());
    confDetails = reader->getOr("confDetails", TKVMAIOrderLineArray());
}

TKVMAIOrderArray KVSoapServiceClient::GetMAIOrderHeaders(const QString& aCust) {
    return exchange("GetMAIOrderHeaders", [&](Writer& w) { w.param("aCust", aCust); })
        ->get<TKVMAIOrderArray>("return");
}

TKVMAIOrderLineArray KVSoapServiceClient::getMAIOrder(const QString& aCompanyNumber,
                                                      const QString& aCust,
                                                      const QString& aOrderNo) {
    return exchange("getMAIOrder",
                    [&](Writer& w) {
                        w.param("aCompanyNumber", aCompanyNumber);
                        w.param("aCust", aCust);
                        w.param("aOrderNo", aOrderNo);
                    })
        ->get<TKVMAIOrderLineArray>("return");
}

QStringList KVSoapServiceClient::getUserCustomers(const QString& aUserName) {
    return exchange("getUserCustomers", [&](Writer& w) { w.param("aUserName", aUserName); })
        ->get<QStringList>("return");
}

TKVCustomer KVSoapServiceClient::RetrieveCustomer(const QString& aCustomerCode) {
    return exchange("RetrieveCustomer", [&](Writer& w) { w.param("aCustomerCode", aCustomerCode); })
        ->get<TKVCustomer>("return");
}

bool KVSoapServiceClient::checkSession() {
    return exchange("checkSession", [](Writer&) {})->get<bool>("return");
}

bool KVSoapServiceClient::Login(const QString& aUserName, const QString& aPassword) {
    return exchange("Login",
                    [&](Writer& w) {
                        w.param("aUserName", aUserName);
                        w.param("aPassword", aPassword);
                    })
        ->get<bool>("return");
}

bool KVSoapServiceClient::Logoff() {
    return exchange("Logoff", [](Writer&) {})->get<bool>("return");
}

void KVSoapServiceClient::OpenRetourCube(const TKVRetourRequest& pRequest) {
    exchange("OpenRetourCube", [&](Writer& w) { w.param("pRequest", pRequest); });
}

void KVSoapServiceClient::OpenRETURNREASONS() {
    exchange("OpenRETURNREASONS", [](Writer&) {});
}

void KVSoapServiceClient::sendPlatformMessage(int aSenderID, const QString& aSenderValidationSrv,
                                              int aReceiverID, const QString& aMsg) {
    exchange("sendPlatformMessage", [&](Writer& w) {
        w.param("aSenderID", aSenderID);
        w.param("aSenderValidationSrv", aSenderValidationSrv);
        w.param("aReceiverID", aReceiverID);
        w.param("aMsg", aMsg);
    });
}

TKVDirectMessageArray KVSoapServiceClient::readPlatformMessages(int aReceiverID) {
    return exchange("readPlatformMessages", [&](Writer& w) { w.param("aReceiverID", aReceiverID); })
        ->get<TKVDirectMessageArray>("return");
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
    return exchange("sndPricatToFena", [&](Writer& w) { w.param("request", request); })
        ->get<bool>("return");
}

} // namespace kv

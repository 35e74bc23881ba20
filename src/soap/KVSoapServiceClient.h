#pragma once

#include "net/HttpClient.h"
#include "soap/IKVSoapService.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace kv::soap {
class Want;
class Writer;
} // namespace kv::soap

namespace kv {

// A proxy of the platform's SOAP service at one address: each call is one HTTP POST of a SOAP
// 1.1 RPC/encoded message. A header attached with setOutboundHeader goes with the next call
// only; the session header of the last answer is kept.
//
//   KVSoapServiceClient rio(url, proxySettings, tls);
//   bool ok = rio.Login(user, password);
//   std::optional<TKVSessionInfo> session = rio.responseHeader();
class KVSoapServiceClient : public IKVSoapService {
public:
    KVSoapServiceClient(QString url, net::ProxySettings proxy = {}, net::TlsSettings tls = {},
                        net::TransferLimits limits = {});
    ~KVSoapServiceClient() override;

    const QString& url() const { return m_url; }
    // The session record to send as the header of the next call.
    void setOutboundHeader(const TKVSessionInfo& session) { m_outboundHeader = session; }
    // The session header of the last answer, if it had one.
    const std::optional<TKVSessionInfo>& responseHeader() const { return m_responseHeader; }

    void deletePRICATFILE(const QString& aFileName) override;
    QString getPRICATFILEURL(const TKVPriCatRequest& request) override;
    QString orderPRICATFILE(const TKVPriCatRequest& request) override;
    void postEDIOrder(const QString& aCustNo, const QStringList& aFile,
                      TKVMAIOrderArray& confHeaders, TKVMAIOrderLineArray& confDetails) override;
    TKVMAIOrderArray GetMAIOrderHeaders(const QString& aCust) override;
    TKVMAIOrderLineArray getMAIOrder(const QString& aCompanyNumber, const QString& aCust,
                                     const QString& aOrderNo) override;
    QStringList getUserCustomers(const QString& aUserName) override;
    TKVCustomer RetrieveCustomer(const QString& aCustomerCode) override;
    bool checkSession() override;
    bool Login(const QString& aUserName, const QString& aPassword) override;
    bool Logoff() override;
    void OpenRetourCube(const TKVRetourRequest& pRequest) override;
    void OpenRETURNREASONS() override;
    void sendPlatformMessage(int aSenderID, const QString& aSenderValidationSrv, int aReceiverID,
                             const QString& aMsg) override;
    TKVDirectMessageArray readPlatformMessages(int aReceiverID) override;
    void registerActivity(int aApplicationID, int aUserID, const QString& aActivity) override;
    bool sndPricatToFena(const TKVPriCatRequest& request) override;

private:
    // Sends the call operation with the parameters fill writes and reads the answer's session
    // header and wants, as the calls they name would, in their order.
    void exchange(const char* operation, const std::function<void(soap::Writer&)>& fill,
                  std::initializer_list<soap::Want> wants = {});

    QString m_url;
    net::HttpClient m_http;
    std::optional<TKVSessionInfo> m_outboundHeader;
    std::optional<TKVSessionInfo> m_responseHeader;
};

} // namespace kv

#pragma once

#include "soap/KVSoapTypes.h"

namespace kv {

// The platform's SOAP service, operation by operation in the order of its published
// interface. Each call blocks until the platform answers; failures are exceptions
// (ESOAPHTTPException for transport, ERemotableException for faults, ESOAPDomConvertError for
// answers that cannot be read).
class IKVSoapService {
public:
    virtual ~IKVSoapService() = default;

    virtual void deletePRICATFILE(const QString& aFileName) = 0;
    virtual QString getPRICATFILEURL(const TKVPriCatRequest& request) = 0;
    virtual QString orderPRICATFILE(const TKVPriCatRequest& request) = 0;
    virtual void postEDIOrder(const QString& aCustNo, const QStringList& aFile,
                              TKVMAIOrderArray& confHeaders, TKVMAIOrderLineArray& confDetails) = 0;
    virtual TKVMAIOrderArray GetMAIOrderHeaders(const QString& aCust) = 0;
    virtual TKVMAIOrderLineArray getMAIOrder(const QString& aCompanyNumber, const QString& aCust,
                                             const QString& aOrderNo) = 0;
    virtual QStringList getUserCustomers(const QString& aUserName) = 0;
    virtual TKVCustomer RetrieveCustomer(const QString& aCustomerCode) = 0;
    virtual bool checkSession() = 0;
    virtual bool Login(const QString& aUserName, const QString& aPassword) = 0;
    virtual bool Logoff() = 0;
    virtual void OpenRetourCube(const TKVRetourRequest& pRequest) = 0;
    virtual void OpenRETURNREASONS() = 0;
    virtual void sendPlatformMessage(int aSenderID, const QString& aSenderValidationSrv,
                                     int aReceiverID, const QString& aMsg) = 0;
    virtual TKVDirectMessageArray readPlatformMessages(int aReceiverID) = 0;
    virtual void registerActivity(int aApplicationID, int aUserID, const QString& aActivity) = 0;
    virtual bool sndPricatToFena(const TKVPriCatRequest& request) = 0;
};

} // namespace kv

#pragma once

#include "dataset/ClientDataSet.h"
#include "messaging/KVDataKernel.h"

#include <functional>

namespace kv {

using TDomainChangedEvent = std::function<void(
    QObject* sender, const QString& domainName, int domainId, const QString& endpoint,
    const QString& scripts, const QString& interfaceName, const QString& server,
    const QString& packageLocation)>;
using TDomainsLoadedEvent = std::function<void(QObject* sender)>;

// The platform's directory: its domains (each with its service address and package location)
// and the shape of the online-users record. One instance serves the whole program.
class IPlatformData {
public:
    virtual void setOnDomainChanged(TDomainChangedEvent handler) = 0;
    virtual void setOnDomainsLoaded(TDomainsLoadedEvent handler) = 0;
    // The domains dataset itself; not to be used while a load is in flight.
    virtual dataset::ClientDataSet& getDomains() = 0;
    // DOMAINID of the current domain.
    virtual int getDomainID() = 0;
    // Raises the domain-changed event with the current domain.
    virtual void selectDomain() = 0;
    // Starts loading the domains from url in the background; returns the open's thread.
    virtual TOpenCDSThread* openDomains(const QString& url) = 0;

protected:
    ~IPlatformData() = default;
};

// The directory's data module. Once the domains arrive it writes them to "domains.cds" in the
// object folder, selects the configured default domain and raises the domains-loaded event.
class TPlatformData : public TDataKernel, public IPlatformData {
    Q_OBJECT
public:
    explicit TPlatformData(IKVEBIZKERNEL& kernel);

    void setOnDomainChanged(TDomainChangedEvent handler) override;
    void setOnDomainsLoaded(TDomainsLoadedEvent handler) override;
    dataset::ClientDataSet& getDomains() override { return cdsDOMAINS; }
    int getDomainID() override;
    void selectDomain() override;
    TOpenCDSThread* openDomains(const QString& url) override;

    dataset::ClientDataSet cdsDOMAINS;
    // The online-users record's fields; this module never opens it.
    dataset::ClientDataSet cdsONLINEUSERS;

protected:
    void initialize() override {}
    void afterCreate() override {}
    void afterOpen(dataset::ClientDataSet& dataSet) override;
    std::unique_ptr<TDataNode> createNode(QObject*, const QString&, const QVariant&) override {
        return nullptr;
    }

private:
    TDomainChangedEvent m_onDomainChanged;
    TDomainsLoadedEvent m_onDomainsLoaded;
};

// Adds the seven fields of the online-users record to dataSet.
void addOnlineUserFields(dataset::ClientDataSet& dataSet);

// The program's directory module, made on the first call with the kernel reference; none when
// it cannot be made (there is no kernel yet, or its creation failed).
IPlatformData* PlatformData();

} // namespace kv

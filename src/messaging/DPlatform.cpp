/*
 * Keeps the platform's domain directory. openDomains starts a background load of cdsDOMAINS; when
 * it succeeds, the base class calls afterOpen on the main thread, which saves the rows, moves to
 * the default domain and raises the events. Handlers have to be set before openDomains to be sure
 * of seeing that load.
 */
#include "DPlatform.h"

#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"

namespace kv {

using dataset::FieldDef;

namespace {

const char* const kDomainsCacheFile = "domains.cds";

} // namespace

void addOnlineUserFields(dataset::ClientDataSet& dataSet) {
    dataSet.addField(FieldDef::integer(QStringLiteral("clcSTATUS")).asReadOnly());
    dataSet.addField(FieldDef::integer(QStringLiteral("USER_ID")).asRequired());
    dataSet.addField(FieldDef::text(QStringLiteral("FIRST_NAME"), 30));
    dataSet.addField(FieldDef::text(QStringLiteral("LAST_NAME"), 30));
    dataSet.addField(FieldDef::text(QStringLiteral("LANGUAGE_CODE"), 3).asRequired());
    dataSet.addField(FieldDef::text(QStringLiteral("SESSIONID"), 32));
    dataSet.addField(FieldDef::timestamp(QStringLiteral("SESSIONTIME")));
}

TPlatformData::TPlatformData(IKVEBIZKERNEL& kernel) : TDataKernel(kernel) {
    // openDataSet lists a running open under this name and passes it to the open-started handler.
    cdsDOMAINS.setName(QStringLiteral("cdsDOMAINS"));
    cdsDOMAINS.setProviderName(QStringLiteral("provDOMAINS"));
    cdsDOMAINS.setRemoteServer(&connection());
    cdsDOMAINS.addField(FieldDef::integer(QStringLiteral("DOMAINID")));
    cdsDOMAINS.addField(FieldDef::integer(QStringLiteral("MASTERDOMAINID")));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("DOMAINNAME"), 100));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("ENDPOINT"), 255));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("SCRIPTS"), 30));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("INTERFACE"), 50));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("SERVER"), 30));
    cdsDOMAINS.addField(FieldDef::text(QStringLiteral("KVXLOC"), 50));
    cdsDOMAINS.addField(FieldDef::blob(QStringLiteral("REMARKS")));
    cdsDOMAINS.addField(FieldDef::blob(QStringLiteral("DOMAINICON")));

    cdsONLINEUSERS.setName(QStringLiteral("cdsONLINEUSERS"));
    cdsONLINEUSERS.setProviderName(QStringLiteral("provONLINEUSERS"));
    cdsONLINEUSERS.setRemoteServer(&connection());
    addOnlineUserFields(cdsONLINEUSERS);
    // Comes last, and here rather than in the base constructor, because it calls virtual hooks
    // that only this class implements. createNode returns null, so there is no current node
    // afterwards.
    completeCreation();
}

// Holds one handler: a new one replaces the last, and an empty one turns the event off.
void TPlatformData::setOnDomainChanged(TDomainChangedEvent handler) {
    m_onDomainChanged = std::move(handler);
}

void TPlatformData::setOnDomainsLoaded(TDomainsLoadedEvent handler) {
    m_onDomainsLoaded = std::move(handler);
}

int TPlatformData::getDomainID() {
    return cdsDOMAINS.fieldByName(u"DOMAINID").asInteger();
}

// Reports whichever row cdsDOMAINS stands on and never moves it, so callers position the dataset
// first.
void TPlatformData::selectDomain() {
    const auto text = [this](QStringView field) {
        return cdsDOMAINS.fieldByName(field).asString();
    };
    if (m_onDomainChanged) {
        m_onDomainChanged(this, text(u"DOMAINNAME"), getDomainID(), text(u"ENDPOINT"),
                          text(u"SCRIPTS"), text(u"INTERFACE"), text(u"SERVER"), text(u"KVXLOC"));
    }
}

TOpenCDSThread* TPlatformData::openDomains(const QString& url) {
    return openDataSet(true, cdsDOMAINS, url, CursorShape::Default,
                       QStringLiteral("Opening Platform"));
}

void TPlatformData::afterOpen(dataset::ClientDataSet& dataSet) {
    if (&dataSet != &cdsDOMAINS) {
        return;
    }
    // The agent never reads the file back: one that cannot be written is reported, and the
    // domains, which did arrive, are offered all the same.
    const QString cacheFile = kernel().getObjectPath(QString::fromLatin1(kDomainsCacheFile));
    // Caught here because the catch in openFinished would also skip the selection and the loaded
    // event below.
    try {
        cdsDOMAINS.saveToFile(cacheFile, dataset::DataPacketFormat::Binary);
    } catch (const std::exception& e) {
        // One arg call fills both places, so a "%2" inside the path is not replaced by the
        // message.
        kernel().queueException(EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                                  .arg(cacheFile, QString::fromUtf8(e.what()))));
    }
    // With no matching row the domain-changed event is not raised, but the loaded event still
    // follows.
    if (cdsDOMAINS.locate(QStringLiteral("DOMAINID"), {kernel().getSettings().DefaultDomainID})) {
        selectDomain();
    }
    if (m_onDomainsLoaded) {
        m_onDomainsLoaded(this);
    }
}

IPlatformData* PlatformData() {
    static TPlatformData* instance = nullptr;
    // A failed attempt leaves instance null, so a later call tries again, for example once the
    // kernel exists.
    if (instance == nullptr) {
        IKVEBIZKERNEL* kernel = kernelReference();
        if (kernel == nullptr) {
            return nullptr;
        }
        try {
            // Lives until the program ends, as the kernel does.
            instance = new TPlatformData(*kernel);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return instance;
}

} // namespace kv

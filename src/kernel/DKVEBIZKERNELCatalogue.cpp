// Catalogues: ordering one by mail, downloading one, and forwarding one to the outside service.
#include "DKVEBIZKERNEL.h"
#include "common/BuildConfig.h"
#include "kernel/CatalogueDownload.h"
#include "soap/KVSoapServiceClient.h"

#include <QFileInfo>

namespace kv {

namespace {

// Fixed local name, whatever the platform calls its file: each download into the same folder
// replaces the catalogue fetched there before.
const QString kCatalogueFileName = QStringLiteral("KVEANPRICAT.TXT");

} // namespace

QString catalogueFileNameOf(const QString& address) {
    QString name = address;
    name.replace(u'/', u'\\');
    return name.mid(name.lastIndexOf(u'\\') + 1);
}

// The callbacks hold this, so they must not be used after the kernel is gone. Applet packages and
// catalogues share them.
net::TransferEvents TdmEBIZKERNEL::downloadEvents() {
    // The hooks are looked up when they fire: the one installed at that moment is called.
    return {[this](qint64 expected) { callHandler(m_onWorkBegin, this, expected); },
            [this](qint64 soFar) { callHandler(m_onWork, this, soFar); },
            [this] {
                callHandler(m_onWorkEnd, this, TWorkMode::Read);
            }};
}

CatalogSoapContract TdmEBIZKERNEL::catalogContract() const {
    return CatalogSoapContract(
        m_settings->applyMappings(QStringLiteral(KVEBIZ_CATALOG_SERVICE_HOST)));
}

void TdmEBIZKERNEL::sendPriCatToFena(const TKVPriCatRequest& request) {
    getSessionService(m_sessionInfo.ValidationServer)->sndPricatToFena(request);
}

void TdmEBIZKERNEL::orderPriCat(const TKVPriCatRequest& request) {
    // The destination is the platform's answer, so the user is told only after the order call has
    // returned; an exception skips the message.
    const QString destination =
        getSessionService(m_sessionInfo.ValidationServer)->orderPRICATFILE(request);
    questions().inform(
        QStringLiteral("Your request has been processed and a PriCat file will be sent to \"%1\"")
            .arg(destination));
}

void TdmEBIZKERNEL::downloadPriCat(TKVPriCatRequest& request) {
    status(QStringLiteral("The server is preparing data. Please Wait..."));
    const std::unique_ptr<KVSoapServiceClient> service =
        getSessionService(m_sessionInfo.ValidationServer);
    const QString address = service->getPRICATFILEURL(request);
    status(QStringLiteral("Saving File...%1").arg(address));

    // Changes the caller's request too: "/data/cat" stays "/data/cat/" after the call.
    if (!request.TargetFolder.endsWith(u'/')) {
        request.TargetFolder += u'/';
    }
    // The previous catalogue is replaced only by a complete new one.
    const QString path = request.TargetFolder + kCatalogueFileName;
    downloadCatalogue(m_connection.downloadClient(), address, path, downloadEvents());
    status(QStringLiteral("Ready."));

    // A header serves one call only, and getPRICATFILEURL used the one set by getSessionService.
    attachSessionHeader(*service);
    // The platform's prepared file is deleted under its own name, taken from the address. This
    // comes after the download, which still needs that file.
    service->deletePRICATFILE(catalogueFileNameOf(address));
    if (request.DoVerify) {
        // Recorded before shellOpen, which accepts fetched documents even outside the download
        // folder. The file must already exist, since canonicalFilePath is empty for a missing one.
        m_fetchedFiles.insert(QFileInfo(path).canonicalFilePath());
        shellOpen(path, m_settings->DownloadFolder());
    }
}

} // namespace kv

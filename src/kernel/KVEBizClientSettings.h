#pragma once

#include "soap/KVSoapTypes.h"

#include <QString>
#include <QStringList>

namespace kv {

// The agent's configuration: where the platform is, where files go, how to reach the network,
// a few switches and the address mappings. It also derives the platform's addresses and expands
// placeholders in addresses. The kernel owns it, loads it at start-up and saves it when the
// options are confirmed.
class TKVEBizClientSettings {
public:
    // Section and key names of the settings file.
    static const QString kSoapSection;
    static const QString kMapSection;
    // The value always written under "objfolder".
    static const QString kDefaultObjectFolder;

    // programFolder ends with "/"; defaultDownloadFolder is the value used when "target" is
    // missing. The session record supplies the ($EMAIL) placeholder.
    TKVEBizClientSettings(const TKVSessionInfo& session, QString programFolder,
                          QString defaultDownloadFolder);

    QString Domain;
    QString SoapServer;
    QString SoapInterface;
    QString ObjectsURI;
    QString ScriptsLocation;
    QString ProxyAddress;
    QString ProxyUserName;
    QString ProxyPassword; // plain in memory, protected in the file
    QString ProxyBypass;
    bool UseProxy = false;
    bool ProxyAuthentication = false;
    bool CleanupAfterUse = true;
    bool CheckForUpdates = false;
    int DefaultDomainID = -1;
    bool AutoStart = false;
    bool AutoLoadHelp = true;
    QStringList URLMappings; // "name=value" lines, applied in order

    const QString& DownloadFolder() const { return m_downloadFolder; }
    const QString& ObjectFolder() const { return m_objectFolder; }
    // Both store the text, with "/" appended when it is longer than 3 characters and does not
    // end with one.
    void setDownloadFolder(const QString& folder);
    void setObjectFolder(const QString& folder);
    const QString& defaultDownloadFolder() const { return m_defaultDownloadFolder; }

    // Domain + "/" + ScriptsLocation, cleaned and mapped: the data providers' address.
    QString getScriptsURL() const;
    // The platform's SOAP service address, cleaned and mapped; also the default login address.
    QString getServiceURL() const;
    // text with ($OBJ), ($DOMAIN), ($SCRIPTS), ($SMALL_IMG), ($MED_IMG) and ($EMAIL) expanded,
    // doubled slashes removed (the scheme's kept), optionally "https" made "http", and mapped.
    QString expandURL(const QString& text, bool downgradeHttps) const;
    // text with the address mappings applied; when several names occur, the last mapping wins.
    QString applyMappings(const QString& text) const;
    // The program file's folder, ending with "/".
    const QString& getProgramFolder() const { return m_programFolder; }

private:
    QString cleanAndMap(const QString& address) const;

    const TKVSessionInfo& m_session;
    QString m_programFolder;
    QString m_defaultDownloadFolder;
    QString m_downloadFolder;
    QString m_objectFolder;
};

} // namespace kv

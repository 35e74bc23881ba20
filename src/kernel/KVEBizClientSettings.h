#pragma once

#include "soap/KVSoapTypes.h"

#include <QString>
#include <QStringList>

namespace kv {

class ProtectedData;

// The agent's configuration: where the platform is, where files go, how to reach the network,
// a few switches and the address mappings. It also derives the platform's addresses and expands
// placeholders in addresses and paths. The kernel owns it, loads it at start-up and saves it
// when the options are confirmed.
class TKVEBizClientSettings {
public:
    // Section and key names of the settings file.
    static const QString kSoapSection;
    static const QString kMapSection;
    // The value always written under "objfolder".
    static const QString kDefaultObjectFolder;

    // programFolder and tempFolder end with "/"; defaultDownloadFolder is the value used when
    // "target" is missing. The session record supplies the ($EMAIL) placeholder.
    TKVEBizClientSettings(const TKVSessionInfo& session, QString programFolder,
                          QString defaultDownloadFolder, QString tempFolder);

    // Reads the settings file (missing values take their defaults, a protected password that
    // cannot be read is empty) and creates the object folder. Throws EIniFileException.
    //   settings.load(kernel.getSettingsFileName(), protectedData);
    void load(const QString& fileName, const ProtectedData& protectedData);
    // Reads the files one over the other: a key in a later file wins, and so does its "map"
    // section when it has any line. Missing files give nothing.
    //   settings.load({u"/etc/kvebizcc/kvebizcc.set"_s, userFile}, protectedData);
    void load(const QStringList& fileNames, const ProtectedData& protectedData);
    // Writes the values into the settings file, keeping its other lines; the proxy password
    // protected. The caller loads the file again. Throws EIniFileException.
    void save(const QString& fileName, const ProtectedData& protectedData);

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
    int AppVersion = 1;      // the application version number kept under "appversion"
    // Whom applet packages must be signed by: "publisher" and "publisherroots", read only (an
    // administrator's values; the options never write them).
    QString PackagePublisher;
    QString PackageRoots;
    // The web host of the catalogue image service ("imagehost", read only like the two above);
    // empty: the platform's own, Domain.
    QString ImageServiceHost;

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
    // ImageServiceHost (Domain when empty) + "/soap/kvcat.dll/soap/ICatalogueService", cleaned
    // and mapped: the catalogue image service's address.
    QString getImageServiceURL() const;
    // text with ($OBJ), ($DOMAIN), ($SCRIPTS), ($SMALL_IMG), ($MED_IMG) and ($EMAIL) expanded,
    // doubled slashes removed (the scheme's kept), optionally "https" made "http", and mapped.
    QString expandURL(const QString& text, bool downgradeHttps) const;
    // text with the address mappings applied; when several names occur, the last mapping wins.
    QString applyMappings(const QString& text) const;
    // The program file's folder, ending with "/".
    const QString& getProgramFolder() const { return m_programFolder; }
    // path with ($INSTDIR) or ($TMP) expanded and doubled separators removed; a path without a
    // placeholder comes back as a folder, with "/" appended.
    QString expandPath(const QString& path) const;

private:
    QString cleanAndMap(const QString& address) const;

    const TKVSessionInfo& m_session;
    QString m_programFolder;
    QString m_tempFolder;
    QString m_defaultDownloadFolder;
    QString m_downloadFolder;
    QString m_objectFolder;
};

} // namespace kv

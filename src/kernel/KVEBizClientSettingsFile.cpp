// Reading and writing the settings file, and the placeholders of local paths.
#include "KVEBizClientSettings.h"
#include "common/BuildConfig.h"
#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "os/IniFile.h"
#include "os/PrivateFolder.h"
#include "os/ProtectedData.h"

#include <vector>

namespace kv {

namespace {

const QString kInstDir = QStringLiteral("($INSTDIR)");
const QString kTmp = QStringLiteral("($TMP)");

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// Settings files read one over the other, the last on top: each file's value is the default of
// the file above it.
class SettingsLayers {
public:
    // The order of the names is the order of precedence, lowest first. Without names there are no
    // layers, and the reads return their defaults.
    explicit SettingsLayers(const QStringList& fileNames) {
        for (const QString& fileName : fileNames) {
            m_files.push_back(IniFile::load(fileName));
        }
    }

    QString readString(const QString& section, const QString& name, const QString& def) const {
        QString value = def;
        for (const IniFile& file : m_files) {
            value = file.readString(section, name, value);
        }
        return value;
    }
    int readInteger(const QString& section, const QString& name, int def) const {
        int value = def;
        for (const IniFile& file : m_files) {
            // With a default of -1, 3 in the first file and no such key in the second, the value
            // goes from -1 to 3 and stays 3.
            value = file.readInteger(section, name, value);
        }
        return value;
    }
    bool readBool(const QString& section, const QString& name, bool def) const {
        bool value = def;
        for (const IniFile& file : m_files) {
            value = file.readBool(section, name, value);
        }
        return value;
    }
    // A list is not merged: the topmost file that has lines gives them all.
    QStringList readSectionLines(const QString& section) const {
        QStringList lines;
        for (const IniFile& file : m_files) {
            const QStringList own = file.readSectionLines(section);
            // A file without lines in the section leaves the lower file's list in force, so an
            // upper file cannot empty it.
            if (!own.isEmpty()) {
                lines = own;
            }
        }
        return lines;
    }

private:
    std::vector<IniFile> m_files;
};

} // namespace

QString TKVEBizClientSettings::expandPath(const QString& path) const {
    // This value stands only for a path without a placeholder. The branches below start again from
    // path and so drop the added slash, which lets a placeholder path name a file as well as a
    // folder.
    QString result = path + u'/';
    if (path.contains(kInstDir, Qt::CaseInsensitive)) {
        result = replaceAllText(path, kInstDir, m_programFolder);
    }
    if (path.contains(kTmp, Qt::CaseInsensitive)) {
        result = replaceAllText(path, kTmp, m_tempFolder);
    }
    // The folders end with "/" and a placeholder is usually followed by one: with the temporary
    // folder "/tmp/", "($TMP)/obj/" becomes "/tmp//obj/" and then "/tmp/obj/".
    return replaceAllText(result, QStringLiteral("//"), QStringLiteral("/"));
}

void TKVEBizClientSettings::load(const QString& fileName, const ProtectedData& protectedData) {
    load(QStringList{fileName}, protectedData);
}

void TKVEBizClientSettings::load(const QStringList& fileNames, const ProtectedData& protectedData) {
    // All files are read before the first field changes, so an exception from reading them leaves
    // the settings as they were.
    const SettingsLayers ini(fileNames);
    TKVEBizClientSettings& s = *this;
    const QString& soap = kSoapSection;

    // The defaults for these five values repeat the constructor's; change both together, or a
    // fresh object and one loaded from an empty file will differ.
    s.Domain = ini.readString(soap, key("domain"), QStringLiteral(KVEBIZ_DEFAULT_DOMAIN));
    s.SoapServer = ini.readString(soap, key("server"), QStringLiteral("kvsoapservice.dll"));
    s.SoapInterface = ini.readString(soap, key("interface"), QStringLiteral("IKVSOAPService"));
    s.ObjectsURI = ini.readString(soap, key("objects"), QStringLiteral("/korvan/doc"));
    s.ScriptsLocation = ini.readString(soap, key("scripts"), QStringLiteral("/SOAP/"));
    s.setDownloadFolder(ini.readString(soap, key("target"), s.defaultDownloadFolder()));

    // The placeholder is expanded first because the folder is created here, on the disk. The
    // setter then stores what makePrivateFolder returns, so the text from the file is not kept.
    s.setObjectFolder(makePrivateFolder(
        expandPath(ini.readString(soap, key("objfolder"), kDefaultObjectFolder))));

    s.ProxyAddress = ini.readString(soap, key("proxy"), QString());
    s.ProxyUserName = ini.readString(soap, key("proxyusername"), QString());
    const QString storedPassword = ini.readString(soap, key("proxypassword"), QString());
    // Cleared before the attempt, so that a password that cannot be unprotected leaves an empty
    // one and not that of an earlier load.
    s.ProxyPassword.clear();
    if (!ProtectedData::isProtected(storedPassword)) {
        s.ProxyPassword = storedPassword; // a plain password from an older file
    } else {
        try {
            s.ProxyPassword = protectedData.unprotect(storedPassword);
        } catch (const EProtectedDataError&) {
            // Damaged, or protected for another user: like any unreadable value it gives the
            // default, and the options show an empty password to enter again.
        }
    }
    s.ProxyBypass = ini.readString(soap, key("proxybypass"), QString());
    s.UseProxy = ini.readBool(soap, key("useproxy"), false);
    s.ProxyAuthentication = ini.readBool(soap, key("proxyauth"), false);

    // Clean-up is always on after a load, whatever the file says.
    s.CleanupAfterUse = true;

    s.CheckForUpdates = ini.readBool(soap, key("checkupdates"), false);
    AppVersion = ini.readInteger(soap, key("appversion"), 1);
    s.DefaultDomainID = ini.readInteger(soap, key("defdomid"), -1);
    s.AutoStart = ini.readBool(soap, key("autostart"), false);
    s.AutoLoadHelp = ini.readBool(soap, key("autoloadhelp"), true);

    s.PackagePublisher =
        ini.readString(soap, key("publisher"), QStringLiteral(KVEBIZ_PACKAGE_PUBLISHER));
    s.PackageRoots =
        ini.readString(soap, key("publisherroots"), QStringLiteral(KVEBIZ_PACKAGE_ROOTS));
    s.ImageServiceHost = ini.readString(soap, key("imagehost"), QString());

    // The lines are kept whole; applyMappings splits them at each use and skips those without a
    // name.
    s.URLMappings = ini.readSectionLines(kMapSection);
}

void TKVEBizClientSettings::save(const QString& fileName, const ProtectedData& protectedData) {
    // Starting from the file's present content keeps the keys that are not written below, such as
    // "publisher", "publisherroots" and "imagehost".
    IniFile ini = IniFile::loadExisting(fileName);
    TKVEBizClientSettings& s = *this;
    const QString& soap = kSoapSection;
    const QString slash = QStringLiteral("/");
    const QString doubled = QStringLiteral("//");

    // A derived value that load does not read back: the address is built anew from the domain,
    // scripts, server and interface values.
    ini.writeString(soap, key("wsdl"), s.getServiceURL());

    // Adding a slash and then removing doubled ones gives exactly one at the end: "/home/x" and
    // "/home/x/" both become "/home/x/". Short texts, which the setter leaves alone, get theirs
    // here as well. The fields themselves change, not just the file.
    s.setDownloadFolder(replaceAllText(s.DownloadFolder() + slash, doubled, slash));
    s.setObjectFolder(replaceAllText(s.ObjectFolder() + slash, doubled, slash));

    ini.writeString(soap, key("scripts"), s.ScriptsLocation);
    ini.writeString(soap, key("objects"), s.ObjectsURI);
    ini.writeString(soap, key("domain"), s.Domain);
    ini.writeString(soap, key("server"), s.SoapServer);
    ini.writeString(soap, key("interface"), s.SoapInterface);
    ini.writeString(soap, key("target"), s.DownloadFolder());
    // The object folder is not kept: the reload below makes it the temporary default again.
    ini.writeString(soap, key("objfolder"), kDefaultObjectFolder);

    ini.writeString(soap, key("proxy"), s.ProxyAddress);
    ini.writeString(soap, key("proxyusername"), s.ProxyUserName);
    // The password leaves memory only in protected form, so a plain one taken from an older file
    // is replaced at the first save.
    ini.writeString(soap, key("proxypassword"), protectedData.protect(s.ProxyPassword));
    ini.writeString(soap, key("proxybypass"), s.ProxyBypass);
    ini.writeBool(soap, key("useproxy"), s.UseProxy);
    ini.writeBool(soap, key("proxyauth"), s.ProxyAuthentication);
    // Written for the file alone, since load sets CleanupAfterUse without reading this key.
    ini.writeBool(soap, key("cleanapps"), s.CleanupAfterUse);
    ini.writeBool(soap, key("checkupdates"), s.CheckForUpdates);
    ini.writeBool(soap, key("autostart"), s.AutoStart);
    ini.writeBool(soap, key("autoloadhelp"), s.AutoLoadHelp);
    ini.writeInteger(soap, key("appversion"), AppVersion);
    ini.writeInteger(soap, key("defdomid"), s.DefaultDomainID);

    // Mappings removed from the list stay in the file; a line without a name cannot be stored.
    for (const QString& mapping : s.URLMappings) {
        // The first "=" divides the line, so the value may hold more of them: "host=web?id=1" is
        // stored under "host" as "web?id=1".
        const qsizetype eq = mapping.indexOf(u'=');
        if (eq > 0) {
            ini.writeString(kMapSection, mapping.left(eq), mapping.mid(eq + 1));
        }
    }
    // The values above went into the copy in memory; an exception before this step leaves the file
    // on the disk as it was.
    ini.save(fileName);
}

} // namespace kv

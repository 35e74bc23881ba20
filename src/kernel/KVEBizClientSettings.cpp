/*
 * Gives the settings their starting values and builds the platform's addresses from them. The
 * getters join the parts without regard to doubled slashes, which are cleaned up afterwards, and
 * the address mappings come last. Nothing is cached, so a changed Domain or mapping counts from
 * the next call.
 */
#include "KVEBizClientSettings.h"

#include "catalogue/CatalogueContract.h"
#include "common/BuildConfig.h"
#include "common/StringUtils.h"

namespace kv {

const QString TKVEBizClientSettings::kSoapSection = QStringLiteral("soap");
const QString TKVEBizClientSettings::kMapSection = QStringLiteral("map");
const QString TKVEBizClientSettings::kDefaultObjectFolder = QStringLiteral("($TMP)/obj/");

namespace {

QString folderValue(const QString& folder) {
    // "/tmp" becomes "/tmp/", while texts of up to three characters, such as "C:/" or an empty
    // one, stay as they are.
    return folder.size() > 3 && !folder.endsWith(u'/') ? folder + u'/' : folder;
}

} // namespace

// The session is kept by reference, so it must outlive this object, and a later change of its
// Email shows in expandURL. m_downloadFolder copies m_defaultDownloadFolder, which therefore has
// to be declared before it.
TKVEBizClientSettings::TKVEBizClientSettings(const TKVSessionInfo& session, QString programFolder,
                                             QString defaultDownloadFolder, QString tempFolder)
    : Domain(QStringLiteral(KVEBIZ_DEFAULT_DOMAIN)),
      SoapServer(QStringLiteral("kvsoapservice.dll")),
      SoapInterface(QStringLiteral("IKVSOAPService")), ObjectsURI(QStringLiteral("/korvan/doc")),
      ScriptsLocation(QStringLiteral("/SOAP/")), m_session(session),
      m_programFolder(std::move(programFolder)), m_tempFolder(std::move(tempFolder)),
      m_defaultDownloadFolder(std::move(defaultDownloadFolder)),
      m_downloadFolder(m_defaultDownloadFolder), m_objectFolder(kDefaultObjectFolder) {}

void TKVEBizClientSettings::setDownloadFolder(const QString& folder) {
    m_downloadFolder = folderValue(folder);
}

void TKVEBizClientSettings::setObjectFolder(const QString& folder) {
    m_objectFolder = folderValue(folder);
}

QString TKVEBizClientSettings::cleanAndMap(const QString& address) const {
    const QString once = replaceAllText(address, QStringLiteral("//"), QStringLiteral("/"));
    return applyMappings(replaceAllText(once, QStringLiteral(":/"), QStringLiteral("://")));
}

QString TKVEBizClientSettings::getScriptsURL() const {
    return cleanAndMap(Domain + u'/' + ScriptsLocation);
}

QString TKVEBizClientSettings::getServiceURL() const {
    return cleanAndMap(Domain + u'/' + ScriptsLocation + u'/' + SoapServer +
                       QStringLiteral("/SOAP/") + SoapInterface);
}

QString TKVEBizClientSettings::getImageServiceURL() const {
    return cleanAndMap(
        catalogue::serviceUrl(ImageServiceHost.isEmpty() ? Domain : ImageServiceHost));
}

QString TKVEBizClientSettings::expandURL(const QString& text, bool downgradeHttps) const {
    const struct {
        const char16_t* placeholder;
        QString value;
    } placeholders[] = {
        {u"($OBJ)", Domain + u'/' + ObjectsURI},
        {u"($DOMAIN)", Domain},
        {u"($SCRIPTS)", ScriptsLocation},
        {u"($SMALL_IMG)", Domain + QStringLiteral("/korvan/images/small")},
        {u"($MED_IMG)", Domain + QStringLiteral("/korvan/images/medium")},
        {u"($EMAIL)", m_session.Email},
    };
    QString result = text;
    // Placeholders are replaced in the order of the table, each in the result of the one before,
    // so a value that itself holds a later placeholder is expanded too.
    for (const auto& [placeholder, value] : placeholders) {
        result = replaceAllText(result, QString::fromUtf16(placeholder), value);
    }
    result = collapseDoubleSlashes(result);
    // This comes before the mappings, so with downgradeHttps a mapping's name has to match the
    // "http" form, and its value may bring "https" back.
    if (downgradeHttps) {
        result = replaceAllText(result, QStringLiteral("https"), QStringLiteral("http"));
    }
    return applyMappings(result);
}

QString TKVEBizClientSettings::applyMappings(const QString& text) const {
    QString result = text;
    for (const QString& mapping : URLMappings) {
        const qsizetype eq = mapping.indexOf(u'=');
        if (eq <= 0) {
            continue; // no name: never applies
        }
        const QString name = mapping.left(eq);
        // Test and replacement both start from the original text, so mappings do not build on each
        // other: with "a=b" and then "b=c", the text "a" becomes "b", not "c".
        if (text.contains(name, Qt::CaseSensitive)) {
            result = replaceAllText(text, name, mapping.mid(eq + 1));
        }
    }
    return result;
}

} // namespace kv

/*
 * Builds one user's menu from the platform's SOAP provider and turns a picked entry into a started
 * applet or an opened address. loadUserMenu fills dsUSERMENUDETAILS over m_connection, whose
 * address is worked out once in the constructor. Endpoint and PackageLocation are not read until
 * expandCommandUrl runs, so they have to be set before executeCommand. Session data and settings
 * come from the kernel reference, which must outlive the object.
 */
#include "DDomain.h"

#include "common/StringUtils.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"
#include "os/ScreenCursor.h"
#include "soap/KVSoapTypes.h"

#include <QUrl>

namespace kv {

using dataset::FieldDef;

namespace {

const QString kAppletMarker = QStringLiteral("($OBJ)/");

// The menu provider's address on the platform's host. The scheme stays the platform's: the
// call carries the session, which must not travel in the clear when the platform speaks TLS.
QString menuServiceUrl(const TKVEBizClientSettings& settings) {
    // fromUserInput accepts an address typed without a scheme. If it can make nothing of the text,
    // the scheme is empty and "http" is used below.
    const QUrl platform = QUrl::fromUserInput(settings.Domain);
    QUrl url;
    url.setScheme(platform.scheme().isEmpty() ? QStringLiteral("http") : platform.scheme());
    url.setHost(platform.host());
    // port() is -1 when the address names none, and setPort(-1) keeps it that way, so the scheme's
    // default port applies.
    url.setPort(platform.port());
    url.setPath(TdmDOMAIN::kMenuServicePath);
    return settings.applyMappings(url.toString());
}

} // namespace

const QString TdmDOMAIN::kMenuServicePath = QStringLiteral("/SOAP/KVSOAPService.DLL/soap/");
const QString TdmDOMAIN::kMenuCommandText =
    QStringLiteral("select * from TRANSLATEDUSERMENU(:pUSERID, :pLANGUAGE)");

TdmDOMAIN::TdmDOMAIN(IKVEBIZKERNEL& kernel, QObject* parent)
    : QObject(parent), m_kernel(kernel), m_connection(menuServiceUrl(kernel.getSettings())) {
    // These names are the columns the query in kMenuCommandText has to deliver; loadUserMenu also
    // sorts by three of them.
    dsUSERMENUDETAILS.setName(QStringLiteral("dsUSERMENUDETAILS"));
    dsUSERMENUDETAILS.addField(FieldDef::integer(QStringLiteral("AAPPID")));
    dsUSERMENUDETAILS.addField(FieldDef::integer(QStringLiteral("AMASTERAPPID")));
    dsUSERMENUDETAILS.addField(FieldDef::text(QStringLiteral("AAPPNAME"), 100));
    dsUSERMENUDETAILS.addField(FieldDef::text(QStringLiteral("ACOMMANDURL"), 255));
    dsUSERMENUDETAILS.addField(FieldDef::blob(QStringLiteral("AICON")));
    dsUSERMENUDETAILS.addField(FieldDef::text(QStringLiteral("ACAPTION"), 255));
    dsUSERMENUDETAILS.addField(FieldDef::text(QStringLiteral("ACLASSID"), 38));
    dsUSERMENUDETAILS.addField(FieldDef::text(QStringLiteral("ADISPINTF"), 255));
    dsUSERMENUDETAILS.addField(FieldDef::memo(QStringLiteral("AHELPTEXT")));
}

void TdmDOMAIN::loadUserMenu(int userId, const QString& language) {
    // Closed first because the provider, command text and parameters are set anew for each load.
    dsUSERMENUDETAILS.close();
    dsUSERMENUDETAILS.setRemoteServer(&m_connection);
    dsUSERMENUDETAILS.setProviderName(QStringLiteral("provUSERMENU"));
    dsUSERMENUDETAILS.setCommandText(kMenuCommandText);
    dsUSERMENUDETAILS.params() = {{QStringLiteral("pUSERID"), userId},
                                  {QStringLiteral("pLANGUAGE"), language}};
    std::optional<TKVSessionInfo> session;
    if (m_kernel.isLoggedIn()) {
        session = m_kernel.getSessionInfo();
    }
    // Called even when nobody is logged in: the empty optional then replaces the session of an
    // earlier load.
    m_connection.setSession(std::move(session));
    dsUSERMENUDETAILS.open();
    // Reached only if open() did not throw, which is what keeps the earlier file after a failed
    // request.
    dsUSERMENUDETAILS.saveToFile(m_kernel.getObjectPath(QStringLiteral("usermenu.cds")),
                                 dataset::DataPacketFormat::Binary);
    dsUSERMENUDETAILS.setIndexFieldNames(QStringLiteral("AMASTERAPPID;ACOMMANDURL;ACAPTION"));
    dsUSERMENUDETAILS.setProviderName(QString());
}

QString TdmDOMAIN::expandCommandUrl(const QString& url, bool httpOnly) const {
    // The order counts: a ($DOMAIN) or ($SCRIPTS) inside PackageLocation is still expanded by the
    // later passes.
    QString result =
        replaceAllText(url, QStringLiteral("($OBJ)"), Endpoint + u'/' + PackageLocation);
    result = replaceAllText(result, QStringLiteral("($DOMAIN)"), Endpoint);
    result = replaceAllText(result, QStringLiteral("($SCRIPTS)"), ScriptsPath);
    result = replaceAllText(result, QStringLiteral("($EMAIL)"), m_kernel.getSessionInfo().Email);
    // Runs after the substitutions because they create the doubles: Endpoint "E" and
    // PackageLocation "P/" turn "($OBJ)/a" into "E/P//a", then "E/P/a".
    result = collapseDoubleSlashes(result);
    if (httpOnly) {
        result = replaceAllText(result, QStringLiteral("https"), QStringLiteral("http"));
    }
    return m_kernel.getSettings().applyMappings(result);
}

void TdmDOMAIN::executeCommand(const QString& url, int appId) {
    const ScreenCursorScope busy(CursorShape::HourGlass);
    const qsizetype marker = url.indexOf(kAppletMarker, 0, Qt::CaseInsensitive);
    if (marker >= 0) {
        // The name is cut from the unexpanded url and checked before anything is fetched. For
        // "($obj)/Tool" the marker is at 0 and the name starts at 7.
        const QString name = appletNameOf(url, marker + kAppletMarker.size());
        const QString path = m_kernel.retrieveApplet(expandCommandUrl(url, true), name);
        if (path.isEmpty()) {
            m_kernel.raiseAppletRunning();
        }
        // Applets started from the menu use the platform's own data service.
        m_kernel.launchApplet(path, QString(), appId);
        return;
    }
    if (url != u"#") {
        m_kernel.shellOpen(expandCommandUrl(url, false), m_kernel.getSettings().DownloadFolder());
    }
}

QString appletNameOf(const QString& url, qsizetype markerEnd) {
    const QString name = url.mid(markerEnd);
    checkPackageName(name, QStringLiteral("The menu entry \"%1\"").arg(url));
    return name;
}

} // namespace kv

#pragma once

#include "dataset/ClientDataSet.h"
#include "dataset/SoapConnection.h"
#include "kernel/AppletErrors.h"

#include <QObject>
#include <QString>

namespace kv {

class IKVEBIZKERNEL;

// What the Start menu keeps with each command entry of a domain's branch.
struct TDomainMenuItem {
    QString CommandUrl;
    int AppId = 0;
    QString HelpText;
};

// One domain's user menu: loads the logged-in user's entries of the platform's menu, expands
// their command addresses with the domain's values, and carries out an entry the user picked.
// Every operation runs on the main thread.
//
//   TdmDOMAIN domain(kernel);
//   domain.setEndpoint(endpoint);
//   domain.setPackageLocation(kvxloc);
//   domain.loadUserMenu(session.UserID, session.Language);
//   domain.executeCommand(item.CommandUrl, item.AppId);
class TdmDOMAIN : public QObject {
    Q_OBJECT
public:
    // The path the menu provider is reached at on the platform's host.
    static const QString kMenuServicePath;
    // The command text of the menu provider.
    static const QString kMenuCommandText;

    // connection() gets the scheme, host and port of the settings' platform address.
    explicit TdmDOMAIN(IKVEBIZKERNEL& kernel, QObject* parent = nullptr);

    void setEndpoint(const QString& endpoint) { Endpoint = endpoint; }
    void setPackageLocation(const QString& location) { PackageLocation = location; }

    // Fetches the menu of userId in language into dsUSERMENUDETAILS (ordered by parent, command
    // address and caption, detached from its provider) and writes it to "usermenu.cds" in the
    // object folder. A failed request throws and leaves the file as it was.
    void loadUserMenu(int userId, const QString& language);
    // url with the placeholders expanded in one pass each, doubled slashes removed (the
    // scheme's kept), "https" made "http" when httpOnly, and the address mappings applied.
    QString expandCommandUrl(const QString& url, bool httpOnly) const;
    // Starts the applet url names, or hands any other address but a folder's "#" to the
    // desktop. The cursor shows an hourglass meanwhile and is put back on every path.
    void executeCommand(const QString& url, int appId);

    dataset::TSoapConnection& connection() { return m_connection; }

    dataset::ClientDataSet dsUSERMENUDETAILS;
    QString Endpoint;
    QString PackageLocation;
    // Nothing assigns it: ($SCRIPTS) expands to nothing.
    QString ScriptsPath;

private:
    IKVEBIZKERNEL& m_kernel;
    dataset::TSoapConnection m_connection;
};

// The applet's file name a menu address gives after "($OBJ)/", in its letter case. Throws
// EAppletNameError when that text is not a plain file name (empty, ".", "..", or holding a
// path separator or NUL): it becomes a file in the object folder.
QString appletNameOf(const QString& url, qsizetype markerEnd);

} // namespace kv

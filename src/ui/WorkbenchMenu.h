#pragma once

#include "applets/DDomain.h"

#include <QByteArray>
#include <QMetaType>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace kv {

// The Start menu's entries of one domain's user menu. Every entry built from a user-menu
// record, folders included, carries its TDomainMenuItem as the action's data; the domain's own
// entry (a sub-menu of the Start menu) owns its TdmDOMAIN.
//
//   QMenu* branch = addDomainEntry(mnuWorkbench, name, std::move(domain));
//   buildMenuLevel(branch, *domainOf(branch), -1, launch);
class WorkbenchMenu {
public:
    // Carries out a command entry: its action, command address and application id, with the
    // module of the domain whose branch holds it.
    using LaunchHandler =
        std::function<void(QAction* entry, TdmDOMAIN& domain, const QString& url, int appId)>;

    // The tag of the Start menu's fixed entries: rebuilds keep them.
    static constexpr int kFixedTag = -1;

    // Marks action as a fixed entry.
    static void markFixed(QAction* action);
    static bool isFixed(const QAction* action);

    // Removes every entry of menu that is not fixed; they and the domain modules they own are
    // deleted once the event loop has returned from the running command.
    static void removeDomainEntries(QMenu* menu);
    // Appends a domain's entry, captioned name, at the end of menu; the entry owns domain.
    static QMenu* addDomainEntry(QMenu* menu, const QString& name,
                                 std::unique_ptr<TdmDOMAIN> domain);
    // The domain module a domain entry owns; null for any other menu.
    static TdmDOMAIN* domainOf(const QMenu* branch);

    // Replaces parent's entries with the user-menu records of domain whose AMASTERAPPID is
    // masterId, in dataset order; a folder ("#") gets the records below it. The dataset's
    // position is put back afterwards, also on failure.
    static void buildMenuLevel(QMenu* parent, TdmDOMAIN& domain, int masterId,
                               const LaunchHandler& launch);
    // Gives entry the picture of a Windows icon; nothing for empty or unreadable bytes.
    static void loadMenuIcon(const QByteArray& icon, QAction* entry);

    // The user-menu item an entry carries; none for entries not built from a record.
    static std::optional<TDomainMenuItem> itemOf(const QAction* entry);
};

} // namespace kv

Q_DECLARE_METATYPE(kv::TDomainMenuItem)

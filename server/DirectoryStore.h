#pragma once

#include "server/PlatformStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace kv::platform {

// One of the platform's domains (sub-sites), as provDOMAINS delivers it.
struct DomainRecord {
    int id = 0;
    std::optional<int> masterDomainId;
    QString name;
    QString endpoint;
    QString scripts;
    QString interfaceName;
    QString server;
    QString packageLocation; // KVXLOC
    std::optional<QString> remarks;
    std::optional<QByteArray> icon;
};

// One entry of the menus: a folder (command URL "#") or a command.
struct MenuEntryRecord {
    int id = 0;
    std::optional<int> parentId; // none at the top
    QString appName;
    QString commandUrl;
    std::optional<QByteArray> icon;
    QString classId;
    QString dispInterface;
    bool isPublic = false; // in every menu, also the one of nobody logged in
};

// The caption and help text of a menu entry in one language.
struct MenuText {
    QString language;
    QString caption;
    std::optional<QString> helpText;
};

// One row of a user's translated menu, in the columns of provUSERMENU.
struct MenuRow {
    int appId = 0;
    int masterAppId = -1;
    QString appName;
    QString commandUrl;
    std::optional<QByteArray> icon;
    QString caption;
    QString classId;
    QString dispInterface;
    std::optional<QString> helpText;
};

// A user with their presence, as provONLINEUSERS delivers it.
struct PresenceRecord {
    int userId = 0;
    QString firstName;
    QString lastName;
    QString language;
    QString email;
    std::optional<QDateTime> sessionStart; // the newest live session's start; none when offline
};

// The directory and menu tables of the platform's store: domains, menu entries with their
// texts per language and who is granted them, and presence from the sessions.
//
//   DirectoryStore directory(store);
//   std::vector<MenuRow> menu = directory.userMenu(userId, "DE");
class DirectoryStore {
public:
    // The language a menu text falls back to when the asked one is missing.
    static const QString kFallbackLanguage;

    explicit DirectoryStore(PlatformStore& store) : m_store(store) {}

    // Adds domain (its id is ignored); returns its id.
    int addDomain(const DomainRecord& domain);
    // Every domain, by id.
    std::vector<DomainRecord> domains() const;
    // The package locations (KVXLOC) of the domains as they are stored, each once.
    QStringList packageLocations() const;

    // Adds entry (its id is ignored) with its texts; returns its id.
    int addMenuEntry(const MenuEntryRecord& entry, const std::vector<MenuText>& texts);
    // Grants userId the entry; granting it again changes nothing.
    void grantMenuEntry(int userId, int entryId);
    // Whether userId's menu holds the entry: a public one, or one granted to them.
    bool holdsEntry(int userId, int entryId) const;
    // How many menu entries there are.
    int menuEntryCount() const;
    // The public entries and, for a user, the entries granted to them, by id; each with its
    // text in language (letter case aside), else in kFallbackLanguage, else the caption is the
    // application name and the help text NULL.
    std::vector<MenuRow> userMenu(std::optional<int> userId, const QString& language) const;

    // The users who share caller's company (only caller when their company id is empty), by
    // id, with the start of their newest session that is open and was used within idleLimit.
    std::vector<PresenceRecord> presence(const UserRecord& caller,
                                         std::chrono::minutes idleLimit) const;

private:
    PlatformStore& m_store;
};

} // namespace kv::platform

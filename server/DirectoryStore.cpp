/*
 * Runs the SQL of the directory and menu tables. Each method makes one withDatabase call, binds
 * its values, copies the rows into plain records and returns those, so no statement outlives the
 * call. Columns are read by position: a SELECT list and the reads below it must change together.
 * Ids of new rows come from the database, not from the record passed in. The menu query and the
 * check of a single entry apply the same rule, public or granted, while presence is worked out
 * from the session rows at the time of asking.
 */
#include "DirectoryStore.h"

namespace kv::platform {

namespace {

// NULL and an empty text stay apart: NULL gives no value, an empty text gives an empty string.
std::optional<QString> optionalText(const SqliteStatement& row, int column) {
    return row.isNull(column) ? std::nullopt : std::optional<QString>(row.text(column));
}

// As for texts, a NULL icon gives no value, while a stored blob of zero bytes gives an empty
// array.
std::optional<QByteArray> optionalBlob(const SqliteStatement& row, int column) {
    return row.isNull(column) ? std::nullopt : std::optional<QByteArray>(row.blob(column));
}

// The texts asked for, else those of the fallback language (?2); the caption at last the
// application's name.
constexpr char kUserMenuSql[] = R"sql(
SELECT e.id, COALESCE(e.parent_id, -1), e.app_name, e.command_url, e.icon,
       COALESCE(t.caption, f.caption, e.app_name), e.class_id, e.disp_intf,
       CASE WHEN t.entry_id IS NOT NULL THEN t.help_text ELSE f.help_text END
FROM menu_entries e
LEFT JOIN menu_texts t ON t.entry_id = e.id AND t.language = ?1
LEFT JOIN menu_texts f ON f.entry_id = e.id AND f.language = ?2
WHERE e.public = 1 OR e.id IN (SELECT entry_id FROM menu_grants WHERE user_id = ?3)
ORDER BY e.id)sql";

// ?1 is the idle cutoff, ?2 the caller, ?3 the caller's company. MAX over no matching session is
// NULL, which marks the user as offline. Without the test for an empty ?3, users who have no
// company would all see each other. Times are compared as text, so the cutoff must have the format
// of the stored ones.
constexpr char kPresenceSql[] = R"sql(
SELECT u.id, u.first_name, u.last_name, u.language, u.email,
       (SELECT MAX(s.created_at) FROM sessions s WHERE s.user_id = u.id
            AND s.logged_off_at IS NULL AND s.last_used_at >= ?1)
FROM users u
WHERE u.id = ?2 OR (?3 <> '' AND u.company_id = ?3)
ORDER BY u.id)sql";

} // namespace

const QString DirectoryStore::kFallbackLanguage = QStringLiteral("EN");

int DirectoryStore::addDomain(const DomainRecord& domain) {
    int id = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement insert(db, "INSERT INTO domains (master_domain_id, name, endpoint, "
                                   "scripts, interface, server, kvx_location, remarks, icon) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The values fill the placeholders in turn, so this chain must keep the order of the
        // column list above.
        insert.bind(domain.masterDomainId)
            .bind(domain.name)
            .bind(domain.endpoint)
            .bind(domain.scripts)
            .bind(domain.interfaceName)
            .bind(domain.server)
            .bind(domain.packageLocation)
            .bind(domain.remarks)
            .bind(domain.icon)
            .run();
        // Read in the same withDatabase call as the insert, because a later insert on the
        // connection would replace it.
        id = static_cast<int>(db.lastInsertId());
    });
    return id;
}

std::vector<DomainRecord> DirectoryStore::domains() const {
    std::vector<DomainRecord> domains;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, "SELECT id, master_domain_id, name, endpoint, scripts, "
                                   "interface, server, kvx_location, remarks, icon "
                                   "FROM domains ORDER BY id");
        while (select.step()) {
            DomainRecord d;
            d.id = select.integer(0);
            // No master domain is stored as NULL; reading it as a plain integer would turn it into
            // 0, which looks like an id.
            d.masterDomainId =
                select.isNull(1) ? std::nullopt : std::optional<int>(select.integer(1));
            d.name = select.text(2);
            d.endpoint = select.text(3);
            d.scripts = select.text(4);
            d.interfaceName = select.text(5);
            d.server = select.text(6);
            d.packageLocation = select.text(7);
            d.remarks = optionalText(select, 8);
            d.icon = optionalBlob(select, 9);
            domains.push_back(std::move(d));
        }
    });
    return domains;
}

QStringList DirectoryStore::packageLocations() const {
    QStringList locations;
    m_store.withDatabase([&](SqliteDatabase& db) {
        // There is no ORDER BY, so callers can't count on an order. Two spellings of one place
        // count as two locations.
        SqliteStatement select(db, "SELECT DISTINCT kvx_location FROM domains");
        while (select.step()) {
            locations << select.text(0);
        }
    });
    return locations;
}

int DirectoryStore::addMenuEntry(const MenuEntryRecord& entry, const std::vector<MenuText>& texts) {
    int id = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        // The entry and its texts go in together: the commit comes after the last text, and an
        // exception from an insert skips it, so an entry is not committed with half its texts.
        SqliteTransaction transaction(db);
        SqliteStatement insert(db, "INSERT INTO menu_entries (parent_id, app_name, command_url, "
                                   "icon, class_id, disp_intf, public) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?)");
        insert.bind(entry.parentId)
            .bind(entry.appName)
            .bind(entry.commandUrl)
            .bind(entry.icon)
            .bind(entry.classId)
            .bind(entry.dispInterface)
            .bind(entry.isPublic ? 1 : 0)
            .run();
        // Must be read before the texts go in: their inserts change the last id too.
        id = static_cast<int>(db.lastInsertId());
        SqliteStatement addText(db, "INSERT INTO menu_texts (entry_id, language, caption, "
                                    "help_text) VALUES (?, ?, ?, ?)");
        for (const MenuText& text : texts) {
            // One prepared statement serves all the texts. The reset after each run makes it ready
            // for the next values; an entry with texts in EN and DE gives one menu_entries row and
            // two menu_texts rows. No texts at all is fine, since userMenu then shows the
            // application name.
            addText.bind(id).bind(text.language).bind(text.caption).bind(text.helpText).run();
            addText.reset();
        }
        transaction.commit();
    });
    return id;
}

void DirectoryStore::grantMenuEntry(int userId, int entryId) {
    m_store.withDatabase([&](SqliteDatabase& db) {
        // OR IGNORE makes a second grant of the same pair a silent no-op; this leans on the table
        // holding each pair once.
        SqliteStatement(db, "INSERT OR IGNORE INTO menu_grants (user_id, entry_id) VALUES (?, ?)")
            .bind(userId)
            .bind(entryId)
            .run();
    });
}

// Same rule as the WHERE of kUserMenuSql, so both must change together, or a user could see an
// entry in the menu that is refused here. An unknown entry finds no row and gives false, just like
// one that is not granted.
bool DirectoryStore::holdsEntry(int userId, int entryId) const {
    bool holds = false;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, "SELECT 1 FROM menu_entries e WHERE e.id = ?1 AND "
                                   "(e.public = 1 OR EXISTS (SELECT 1 FROM menu_grants g "
                                   "WHERE g.user_id = ?2 AND g.entry_id = e.id))");
        select.bind(entryId).bind(userId);
        holds = select.step();
    });
    return holds;
}

int DirectoryStore::menuEntryCount() const {
    int count = 0;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, "SELECT COUNT(*) FROM menu_entries");
        // COUNT(*) without GROUP BY yields exactly one row, also for an empty table, so the result
        // of the step needs no check.
        select.step();
        count = select.integer(0);
    });
    return count;
}

std::vector<MenuRow> DirectoryStore::userMenu(std::optional<int> userId,
                                              const QString& language) const {
    std::vector<MenuRow> rows;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, kUserMenuSql);
        // Fills ?1, ?2 and ?3 in that order. Without a user ?3 is NULL, which equals no user_id,
        // so only the public entries remain.
        select.bind(language).bind(kFallbackLanguage).bind(userId);
        while (select.step()) {
            // The fields follow the SELECT list by position. For DE, an entry with only an EN text
            // gets the EN caption and help; one whose DE text has a NULL help stays without help,
            // since the query asks whether the DE row exists, not whether its help is filled.
            rows.push_back({select.integer(0), select.integer(1), select.text(2), select.text(3),
                            optionalBlob(select, 4), select.text(5), select.text(6), select.text(7),
                            optionalText(select, 8)});
        }
    });
    return rows;
}

std::vector<PresenceRecord> DirectoryStore::presence(const UserRecord& caller,
                                                     std::chrono::minutes idleLimit) const {
    // The oldest last use that still counts as present. With a limit of 30 minutes at 12:00:00.000
    // it is 11:30:00.000, and a session used exactly then still counts.
    const QString cutoff =
        m_store.now()
            .addSecs(-std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count())
            .toString(Qt::ISODateWithMs);
    std::vector<PresenceRecord> users;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, kPresenceSql);
        select.bind(cutoff).bind(caller.id).bind(caller.companyId);
        while (select.step()) {
            PresenceRecord user{select.integer(0), select.text(1), select.text(2),
                                select.text(3),    select.text(4), std::nullopt};
            // NULL means no open session was used since the cutoff; sessionStart then stays empty
            // and the user is still listed.
            if (!select.isNull(5)) {
                user.sessionStart = QDateTime::fromString(select.text(5), Qt::ISODateWithMs);
            }
            users.push_back(std::move(user));
        }
    });
    return users;
}

} // namespace kv::platform

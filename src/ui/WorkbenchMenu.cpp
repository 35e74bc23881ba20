/*
 * Builds menus from a domain's user-menu records and takes them down again. addDomainEntry hangs
 * the domain module under its branch menu, where domainOf finds it, and buildMenuLevel then fills
 * the branch, going down into folders by recursion. All levels share the module's one dataset
 * cursor, so each level saves the position and puts it back. Entries carry their record as action
 * data for itemOf, and a property tag tells the fixed entries that removal has to spare.
 */
#include "ui/WorkbenchMenu.h"

#include <QAction>
#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QPointer>

#include <set>

namespace kv {

namespace {

const char* const kTagProperty = "kvTag";

// Restores a dataset's position when a level is done, also when building it failed.
class PositionGuard {
public:
    explicit PositionGuard(dataset::ClientDataSet& dataSet)
        : m_dataSet(dataSet), m_mark(dataSet.bookmark()) {}
    ~PositionGuard() {
        // The dataset may have been closed or the mark lost meanwhile. Both are checked first,
        // since an exception leaving a destructor ends the program.
        if (m_dataSet.isActive() && m_dataSet.bookmarkValid(m_mark)) {
            m_dataSet.gotoBookmark(m_mark);
        }
    }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    dataset::ClientDataSet& m_dataSet;
    dataset::Bookmark m_mark;
};

void clearEntries(QMenu* menu) {
    // A copy of the list, because removeAction shrinks the menu's own while the loop runs.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        menu->removeAction(action);
        if (QMenu* sub = action->menu()) {
            delete sub;
        }
        if (action->parent() == menu) {
            delete action;
        }
    }
}

// The folders on the way down: a folder that names itself or one above it as its parent would
// never end.
void buildLevel(QMenu* parent, TdmDOMAIN& domain, int masterId,
                const WorkbenchMenu::LaunchHandler& launch, std::set<int>& openFolders) {
    clearEntries(parent);
    dataset::ClientDataSet& ds = domain.dsUSERMENUDETAILS;
    // A folder's recursion moves this same cursor. Its own guard brings it back to the folder's
    // record, so that ds.next() goes on from there.
    PositionGuard guard(ds);
    if (!ds.locate(QStringLiteral("AMASTERAPPID"), {masterId})) {
        return;
    }
    const int masterField = ds.findField(u"AMASTERAPPID");
    const int iconField = ds.findField(u"AICON");
    QPointer<TdmDOMAIN> owner(&domain);
    for (; !ds.eof(); ds.next()) {
        // locate has found the first match, but records of other folders may lie between the
        // matches, so the loop skips them and runs to the end.
        if (ds.value(masterField).toInt() != masterId) {
            continue;
        }
        TDomainMenuItem item;
        item.CommandUrl = ds.fieldByName(u"ACOMMANDURL").asString();
        item.AppId = int(ds.fieldByName(u"AAPPID").asInteger());
        item.HelpText = ds.fieldByName(u"AHELPTEXT").asString();
        const QString caption = ds.fieldByName(u"ACAPTION").asString();

        QAction* entry = nullptr;
        // A folder's action belongs to its QMenu, which is how entry->menu() tells folders from
        // commands further down.
        if (item.CommandUrl == QLatin1String("#")) {
            auto* folder = new QMenu(caption, parent);
            entry = folder->menuAction();
        } else {
            entry = new QAction(caption, parent);
        }
        entry->setData(QVariant::fromValue(item));
        entry->setToolTip(item.HelpText);
        entry->setStatusTip(item.HelpText);
        // A dataset without the AICON field still gives a menu, just without pictures.
        if (iconField >= 0) {
            WorkbenchMenu::loadMenuIcon(ds.fieldByName(u"AICON").asBytes(), entry);
        }
        entry->setText(caption);
        parent->addAction(entry);
        if (QMenu* folder = entry->menu()) {
            folder->setObjectName(caption);
            folder->setAccessibleName(caption);
            folder->setToolTipsVisible(true);
            // With -1 and 5 open, a folder 5 inside folder 5 fails the insert and stays empty. The
            // erase afterwards lets two sibling folders with the same id both be filled.
            if (openFolders.insert(item.AppId).second) {
                buildLevel(folder, domain, item.AppId, launch, openFolders);
                openFolders.erase(item.AppId);
            }
        } else {
            // The handler and the item are captured by copy, as the references end with the build.
            // The QPointer turns the click into nothing once the module is gone.
            QObject::connect(entry, &QAction::triggered, entry, [entry, owner, launch, item] {
                if (owner) {
                    launch(entry, *owner, item.CommandUrl, item.AppId);
                }
            });
        }
    }
}

} // namespace

void WorkbenchMenu::markFixed(QAction* action) {
    action->setProperty(kTagProperty, kFixedTag);
}

bool WorkbenchMenu::isFixed(const QAction* action) {
    // An unmarked action has no such property and yields an invalid QVariant, which does not equal
    // the tag.
    return action->property(kTagProperty) == QVariant(kFixedTag);
}

void WorkbenchMenu::removeDomainEntries(QMenu* menu) {
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (isFixed(action)) {
            continue;
        }
        menu->removeAction(action);
        // Deferred, with the branch's domain module: a command that started from one of its
        // entries may still be using the module when the menu is rebuilt.
        if (QMenu* branch = action->menu(); branch && branch->parent() == menu) {
            branch->deleteLater();
        } else if (action->parent() == menu) {
            action->deleteLater();
        }
    }
}

QMenu* WorkbenchMenu::addDomainEntry(QMenu* menu, const QString& name,
                                     std::unique_ptr<TdmDOMAIN> domain) {
    auto* branch = new QMenu(name, menu);
    branch->setObjectName(name);
    branch->setAccessibleName(name);
    branch->setToolTipsVisible(true);
    // From here the branch deletes the module, so the unique_ptr has to let go of it before it
    // goes out of scope.
    domain->setParent(branch);
    // domainOf searches by this name; the two must stay the same.
    domain->setObjectName(QStringLiteral("dmDOMAIN"));
    domain.release();
    menu->addMenu(branch);
    return branch;
}

TdmDOMAIN* WorkbenchMenu::domainOf(const QMenu* branch) {
    return branch ? branch->findChild<TdmDOMAIN*>(QStringLiteral("dmDOMAIN"),
                                                  Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void WorkbenchMenu::buildMenuLevel(QMenu* parent, TdmDOMAIN& domain, int masterId,
                                   const LaunchHandler& launch) {
    // The starting id counts as open, so a folder that points back to it stays empty.
    std::set<int> openFolders{masterId};
    buildLevel(parent, domain, masterId, launch, openFolders);
}

void WorkbenchMenu::loadMenuIcon(const QByteArray& icon, QAction* entry) {
    if (icon.isEmpty()) {
        return;
    }
    QBuffer buffer;
    buffer.setData(icon);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const QImage image = reader.read();
    // Bytes that cannot be read as a picture leave the entry's present icon alone.
    if (!image.isNull()) {
        entry->setIcon(QIcon(QPixmap::fromImage(image)));
    }
}

std::optional<TDomainMenuItem> WorkbenchMenu::itemOf(const QAction* entry) {
    const QVariant data = entry->data();
    // Actions without data, such as a domain's own entry, hold an invalid QVariant and end here.
    if (!data.canConvert<TDomainMenuItem>()) {
        return std::nullopt;
    }
    return data.value<TDomainMenuItem>();
}

} // namespace kv

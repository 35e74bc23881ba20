/*
 * Reads a window's geometry, column layouts, sort orders and selected tabs into a profile, and
 * puts such a profile back. Both directions find the window's grids and tab bars through the same
 * two helpers and match them by object name, so renaming a widget cuts it off from saved profiles.
 * Applying runs in two passes: the first compares the whole profile with the window and may throw,
 * the second changes the window.
 */
#include "ui/layout/WindowLayout.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>

#include <vector>

namespace kv {

namespace {

// A named table or tree view and its column header.
struct Grid {
    // Both pointers are borrowed from the window's widgets; a Grid must not outlive them.
    QAbstractItemView* view;
    QHeaderView* header;
};

// Collects table and tree views that have an object name and a model and sit directly in this
// window. The other helpers rely on this: they use the model without a null check and treat a view
// that is not a table as a tree.
std::vector<Grid> gridsOf(const QWidget& window) {
    std::vector<Grid> grids;
    for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(view)) {
            header = table->horizontalHeader();
        } else if (auto* tree = qobject_cast<QTreeView*>(view)) {
            header = tree->header();
        }
        // Views of other windows parented to this one (a dialog it runs) are not its own.
        if (header != nullptr && !view->objectName().isEmpty() && view->model() != nullptr &&
            view->window() == &window) {
            grids.push_back({view, header});
        }
    }
    return grids;
}

std::vector<QTabBar*> tabBarsOf(const QWidget& window) {
    std::vector<QTabBar*> bars;
    for (QTabBar* bar : window.findChildren<QTabBar*>()) {
        // Qt's own bars (inside tab widgets, dock areas) are named "qt_...".
        if (!bar->objectName().isEmpty() && !bar->objectName().startsWith(QLatin1String("qt_")) &&
            bar->window() == &window) {
            bars.push_back(bar);
        }
    }
    return bars;
}

// Returns a pointer into the vector passed in, valid only while that vector lives unchanged, or
// null when no name matches. With duplicate names the first one wins.
const Grid* findGrid(const std::vector<Grid>& grids, const QString& name) {
    for (const Grid& grid : grids) {
        if (grid.view->objectName() == name) {
            return &grid;
        }
    }
    return nullptr;
}

QTabBar* findTabBar(const std::vector<QTabBar*>& bars, const QString& name) {
    for (QTabBar* bar : bars) {
        if (bar->objectName() == name) {
            return bar;
        }
    }
    return nullptr;
}

// Takes the logical index, which stays with a column when the user drags it elsewhere.
QString captionOf(const Grid& grid, int logical) {
    return grid.view->model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
}

// Null when the view shows its model directly, without a sorting proxy in between.
QSortFilterProxyModel* sortingProxy(const Grid& grid) {
    return qobject_cast<QSortFilterProxyModel*>(grid.view->model());
}

bool sortingEnabled(const Grid& grid) {
    if (auto* table = qobject_cast<QTableView*>(grid.view)) {
        return table->isSortingEnabled();
    }
    return static_cast<QTreeView*>(grid.view)->isSortingEnabled();
}

// Takes the sort from the header's indicator if the view sorts by itself, otherwise from the proxy
// model if there is one. Columns are stored in logical order, each with its visual position.
TGUIProfileGrid captureGrid(const Grid& grid) {
    TGUIProfileGrid saved;
    saved.name = grid.view->objectName();
    if (sortingEnabled(grid)) {
        saved.sortColumn = grid.header->sortIndicatorSection();
        saved.sortDescending = grid.header->sortIndicatorOrder() == Qt::DescendingOrder;
    } else if (const QSortFilterProxyModel* proxy = sortingProxy(grid)) {
        saved.sortColumn = proxy->sortColumn();
        saved.sortDescending = proxy->sortOrder() == Qt::DescendingOrder;
    }
    const int count = grid.header->count();
    if (saved.sortColumn >= count) {
        // A sort column beyond the last section is stored as -1, which applyGrid reads as
        // unsorted.
        saved.sortColumn = -1;
    }
    for (int logical = 0; logical < count; ++logical) {
        const bool visible = !grid.header->isSectionHidden(logical);
        // A hidden column is stored with width 0, and applyGrid leaves the size alone for such a
        // column.
        saved.columns.push_back({logical, grid.header->visualIndex(logical),
                                 visible ? grid.header->sectionSize(logical) : 0, visible,
                                 captionOf(grid, logical)});
    }
    return saved;
}

// Throws unless the grid exists and has the same number of columns with the same captions. It
// changes nothing, so applyWindowLayout can run it over all saved grids before touching the
// window.
void checkGrid(const Grid* grid, const TGUIProfileGrid& saved) {
    if (grid == nullptr) {
        throw EGUIProfileError(QStringLiteral("this window has no grid \"%1\"").arg(saved.name));
    }
    if (grid->header->count() != int(saved.columns.size())) {
        throw EGUIProfileError(QStringLiteral("grid \"%1\" has %2 columns here, %3 in the profile")
                                   .arg(saved.name)
                                   .arg(grid->header->count())
                                   .arg(saved.columns.size()));
    }
    for (const TGUIProfileColumn& column : saved.columns) {
        const QString caption = captionOf(*grid, column.logical);
        if (caption != column.caption) {
            // Columns are counted from 0 in the code and from 1 in the message, so logical column
            // 0 is reported as column 1.
            throw EGUIProfileError(
                QStringLiteral("column %1 of grid \"%2\" is \"%3\" here, \"%4\" in the profile")
                    .arg(column.logical + 1)
                    .arg(saved.name, caption, column.caption));
        }
    }
}

// Expects a profile that passed checkGrid, with visual positions that use each number from 0 to
// the column count minus one once, as captureGrid records them.
void applyGrid(const Grid& grid, const TGUIProfileGrid& saved) {
    QHeaderView* header = grid.header;
    // The inverse of the saved order: for each visual position, the logical column that belongs
    // there.
    std::vector<int> logicalAt(saved.columns.size());
    for (const TGUIProfileColumn& column : saved.columns) {
        logicalAt[size_t(column.visual)] = column.logical;
        header->setSectionHidden(column.logical, !column.visible);
        // Stretched and fit-to-contents columns get their width from the header itself, so a saved
        // width is applied only in the other two modes.
        const QHeaderView::ResizeMode mode = header->sectionResizeMode(column.logical);
        const bool userSized = mode == QHeaderView::Interactive || mode == QHeaderView::Fixed;
        if (column.visible && column.width > 0 && userSized) {
            header->resizeSection(column.logical, column.width);
        }
    }
    // Fills the positions from left to right, so a move never disturbs those already settled. From
    // the order 0, 1, 2 to a wanted 2, 0, 1, the first step moves column 2 to the front and the
    // other two are then in place. The visual index is read anew each time because earlier moves
    // shift it.
    for (size_t visual = 0; visual < logicalAt.size(); ++visual) {
        header->moveSection(header->visualIndex(logicalAt[visual]), int(visual));
    }
    const Qt::SortOrder order = saved.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (saved.sortColumn >= 0) {
        if (auto* table = qobject_cast<QTableView*>(grid.view)) {
            table->sortByColumn(saved.sortColumn, order);
        } else {
            static_cast<QTreeView*>(grid.view)->sortByColumn(saved.sortColumn, order);
        }
    } else if (sortingEnabled(grid)) {
        // Section -1 removes the indicator, and the view, which follows it, asks the model for its
        // unsorted order.
        header->setSortIndicator(-1, order);
    } else if (QSortFilterProxyModel* proxy = sortingProxy(grid)) {
        proxy->sort(-1); // back to the source's order
    }
}

} // namespace

// Cuts off everything up to the last colon: "kv::TfrmLogin" becomes "TfrmLogin". Without a colon
// lastIndexOf gives -1, so the name is kept from position 0.
QString profileClassName(const QWidget& window) {
    const QString name = QString::fromLatin1(window.metaObject()->className());
    return name.mid(name.lastIndexOf(u':') + 1);
}

TGUIProfileLayout captureWindowLayout(const QWidget& window) {
    TGUIProfileLayout layout;
    layout.classType = profileClassName(window);
    layout.maximized = window.isMaximized();
    // For a maximized window the geometry it returns to is recorded, not the one filling the
    // screen.
    const QRect normal = layout.maximized ? window.normalGeometry() : window.geometry();
    // The frame's corner, as move() takes it; the size of the window's inside, as resize().
    layout.position = layout.maximized ? normal.topLeft() : window.pos();
    // Raises an empty size to at least 1 by 1.
    layout.size = normal.size().expandedTo(QSize(1, 1));
    for (const Grid& grid : gridsOf(window)) {
        layout.grids.push_back(captureGrid(grid));
    }
    for (const QTabBar* bar : tabBarsOf(window)) {
        // A bar without a current tab gives an empty text, which applyWindowLayout takes as no
        // selection to restore.
        layout.tabs.push_back({bar->objectName(), bar->tabText(bar->currentIndex())});
    }
    return layout;
}

void applyWindowLayout(QWidget& window, const TGUIProfileLayout& layout) {
    const QString classType = profileClassName(window);
    if (layout.classType != classType) {
        throw EGUIProfileError(
            QStringLiteral("it was saved from a window of class %1, and this window is a %2")
                .arg(layout.classType, classType));
    }
    // Gathered once and used by both passes, so the widgets checked are the very ones changed
    // later.
    const std::vector<Grid> grids = gridsOf(window);
    const std::vector<QTabBar*> bars = tabBarsOf(window);
    for (const TGUIProfileGrid& saved : layout.grids) {
        checkGrid(findGrid(grids, saved.name), saved);
    }
    for (const TGUIProfileTabs& saved : layout.tabs) {
        if (findTabBar(bars, saved.name) == nullptr) {
            throw EGUIProfileError(
                QStringLiteral("this window has no tab bar \"%1\"").arg(saved.name));
        }
    }

    // Everything fits: from here on nothing is refused.
    window.setWindowState(window.windowState() & ~Qt::WindowMaximized);
    // Place and size are set while the window is not maximized, so they are what it returns to if
    // it is maximized next.
    window.move(layout.position);
    window.resize(layout.size);
    if (layout.maximized) {
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    }
    for (const TGUIProfileGrid& saved : layout.grids) {
        // The lookup cannot give null here, since checkGrid has already thrown for a missing grid.
        // Grids the profile does not mention stay as they are.
        applyGrid(*findGrid(grids, saved.name), saved);
    }
    for (const TGUIProfileTabs& saved : layout.tabs) {
        QTabBar* bar = findTabBar(bars, saved.name);
        // Tabs are found by text rather than by index, so a selection survives reordering; among
        // equal texts the first is chosen.
        for (int i = 0; i < bar->count(); ++i) {
            if (!saved.current.isEmpty() && bar->tabText(i) == saved.current) {
                bar->setCurrentIndex(i);
                break;
            }
        }
    }
}

} // namespace kv

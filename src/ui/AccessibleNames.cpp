/*
 * Finds a tool bar's overflow button by the object name Qt gives it; a bar without such a child is
 * left unchanged.
 */
#include "AccessibleNames.h"

#include <QToolBar>
#include <QToolButton>

namespace kv {

void nameToolBarExtension(QToolBar* bar) {
    const auto buttons = bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"),
                                                         Qt::FindDirectChildrenOnly);
    for (QToolButton* extension : buttons) {
        extension->setAccessibleName(QStringLiteral("More"));
    }
}

} // namespace kv

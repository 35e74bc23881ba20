#pragma once

#include <QLineEdit>
#include <QString>

class QToolBar;
class QWidget;

namespace kv {

// Names the button a tool bar shows for the entries that do not fit, which the toolkit leaves
// without a name: screen readers and desktop automation find every control by its name.
void nameToolBarExtension(QToolBar* bar);

// A line edit with its object name and the caption its label shows as accessible name. Inline:
// the dialogs' library links below this one.
inline QLineEdit* namedLineEdit(QWidget* parent, const QString& name, const QString& caption,
                                const QString& hint = {}) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setAccessibleName(caption);
    box->setToolTip(hint);
    return box;
}

} // namespace kv

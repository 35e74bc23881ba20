#pragma once

class QToolBar;

namespace kv {

// Names the button a tool bar shows for the entries that do not fit, which the toolkit leaves
// without a name: screen readers and desktop automation find every control by its name.
void nameToolBarExtension(QToolBar* bar);

} // namespace kv

#pragma once

#include <QPixmap>

class QWidget;

namespace kv {

// The look the main window's dialogs share: Verdana on a silver background.
void applyKorvanLook(QWidget& dialog);

// Places window in the middle of the available area of its screen (that of its parent, if
// any), instead of over its parent: the application bar is a strip at the screen's edge.
void centreOnScreen(QWidget& window);

// The product logo, drawn rather than loaded so that no image file has to travel with the
// program.
QPixmap korvanLogo(int width, int height);

} // namespace kv

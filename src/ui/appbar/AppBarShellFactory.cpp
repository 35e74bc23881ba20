/*
 * Picks the X11 shell on the xcb platform when one can be created, and otherwise an in-memory
 * shell that takes the primary screen's size if there is a screen.
 */
#include "ui/appbar/AppBarShell.h"
#include "ui/appbar/InMemoryAppBarShell.h"
#include "ui/appbar/X11AppBarShell.h"

#include <QGuiApplication>
#include <QScreen>

namespace kv {

std::shared_ptr<IAppBarShell> createAppBarShell() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (std::shared_ptr<X11AppBarShell> x11 = X11AppBarShell::create()) {
            return x11;
        }
    }
    auto shell = std::make_shared<InMemoryAppBarShell>();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        shell->setScreen(screen->geometry().size());
    }
    return shell;
}

} // namespace kv

#include "DesktopSession.h"

#include <QByteArray>

#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

bool waylandReachable(const QByteArray& display) {
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            return false;
        }
        path = runtime + '/' + display;
    }
    sockaddr_un address{};
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Asks the X server through libxcb, as Qt's own platform plugin does, so the server's address
// forms and its authorisation are judged the same way. The library is loaded only here: proxy
// mode without a display never pays for it.
bool x11Reachable() {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) {
        return false; // nor could Qt's X11 plugin load
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool reachable = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        reachable = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr) {
            disconnect(connection);
        }
    }
    ::dlclose(xcb);
    return reachable;
}

} // namespace

bool desktopSessionReachable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool namesX11 = platform.contains("xcb");
    const bool namesWayland = platform.contains("wayland");
    if (!platform.isEmpty() && !namesX11 && !namesWayland) {
        return true; // offscreen, minimal, vnc...: nothing to connect to here
    }
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (!namesX11 && !wayland.isEmpty() && waylandReachable(wayland)) {
        return true;
    }
    return !namesWayland && !qgetenv("DISPLAY").isEmpty() && x11Reachable();
}

} // namespace kv

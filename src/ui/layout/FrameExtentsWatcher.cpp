/*
 * Listens to the application's raw X11 events and calls back when the frame property of one window
 * changes. The constructor looks up the property's atom and registers the filter; an atom of 0
 * means nothing was registered.
 */
#include "ui/layout/FrameExtentsWatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace kv {

namespace {

xcb_connection_t* x11Connection() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

} // namespace

FrameExtentsWatcher::FrameExtentsWatcher(QWidget& window, std::function<void()> changed)
    : m_window(window), m_changed(std::move(changed)) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return;
    }
    const char* name = "_NET_FRAME_EXTENTS";
    // Waits for the server's answer. The reply is allocated by xcb and has to be released with
    // free().
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) {
        return;
    }
    m_atom = reply->atom;
    std::free(reply);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// The application object may already be gone at shutdown, and then there is nothing to unregister
// from.
FrameExtentsWatcher::~FrameExtentsWatcher() {
    if (m_atom != 0 && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

// Returns false on each path, so the toolkit still handles the event itself.
bool FrameExtentsWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The mask drops the top bit, which marks events sent by another client.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // internalWinId() only reads the id, whereas winId() would create a native window. The queued
    // call holds its own copy of the callback, so it does not touch the watcher later.
    if (property->atom == m_atom && m_window.internalWinId() == WId(property->window)) {
        // After the toolkit has read the new frame from this very event.
        QMetaObject::invokeMethod(
            &m_window, [changed = m_changed] { changed(); }, Qt::QueuedConnection);
    }
    return false;
}

} // namespace kv

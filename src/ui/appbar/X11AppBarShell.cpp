/*
 * Docks bars on an X11 desktop by writing window properties over the toolkit's xcb connection and
 * sending state messages to the root window. The record kept per window in m_windows comes first:
 * setters change it, and then write to the server as far as the native window's state allows.
 * reserve() is where a window enters and leaves that table. What could not be written yet follows
 * from the record at the window's next Show, just before the map, and the state message comes from
 * a zero timer after it. In the other direction, metrics() and otherStrips() read the root's
 * properties and the other clients' struts anew on each call.
 */
#include "ui/appbar/X11AppBarShell.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <xcb/xcb.h>

namespace kv {

namespace {

constexpr std::uint32_t kNetWmStateRemove = 0;
constexpr std::uint32_t kNetWmStateAdd = 1;

// Reads a 32-bit property; empty when missing or of another format.
std::vector<std::uint32_t> readCardinals(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    // The limit counts 32-bit units, so at most 1024 values come back. A property of a type other
    // than the one asked for arrives without a value and reads as empty too.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (reply) {
        if (reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes: a work area of 16 bytes gives 4 values.
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        // xcb allocates replies with malloc and leaves them to the caller.
        std::free(reply);
    }
    return values;
}

} // namespace

// The connection stays the toolkit's: the shell borrows the pointer, and its destructor does not
// close it.
std::shared_ptr<X11AppBarShell> X11AppBarShell::create() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return nullptr;
    }
    return std::make_shared<X11AppBarShell>(x11->connection());
}

X11AppBarShell::X11AppBarShell(xcb_connection_t* connection) : m_connection(connection) {
    // The setup data belongs to the connection and must not be freed. The first screen's root
    // receives the messages below, and its size is the base of all strut arithmetic.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    m_root = screen->root;
    m_rootSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
    internAtoms();
    // Another program's bar or panel moving changes the work area: the bars re-dock.
    const auto watch = [this](QScreen* s) {
        // With this as the context object, the connection ends together with the shell whose
        // pointer the lambda holds.
        connect(s, &QScreen::availableGeometryChanged, this,
                [this] { notifyAll(ABN_POSCHANGED, 0); });
    };
    // screenAdded reports only screens that come later, so those already present are connected by
    // hand.
    for (QScreen* s : QGuiApplication::screens()) {
        watch(s);
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, watch);
}

X11AppBarShell::~X11AppBarShell() = default;

// Fills the cache of atom() in two passes: the requests go out first, then the replies are
// collected by their cookies. A name whose reply fails is left out, and atom() asks for it again
// when it is needed.
void X11AppBarShell::internAtoms() {
    // All asked for at once: one wait for the server instead of one for each, before the bar's
    // first window.
    static constexpr const char* kNames[] = {"_MOTIF_WM_HINTS",
                                             "_NET_CLIENT_LIST",
                                             "_NET_WM_STATE",
                                             "_NET_WM_STATE_ABOVE",
                                             "_NET_WM_STATE_BELOW",
                                             "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_STRUT",
                                             "_NET_WM_STRUT_PARTIAL",
                                             "_NET_WM_WINDOW_TYPE",
                                             "_NET_WM_WINDOW_TYPE_DOCK",
                                             "_NET_WM_WINDOW_TYPE_NORMAL",
                                             "_NET_WORKAREA"};
    xcb_intern_atom_cookie_t cookies[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        // The 0 lets the server create an atom that does not exist yet, so a valid reply carries a
        // usable number even when no manager has used the name.
        cookies[i] =
            xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(kNames[i])), kNames[i]);
    }
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookies[i], nullptr);
        if (reply) {
            m_atoms.insert(QByteArray(kNames[i]), reply->atom);
            std::free(reply);
        }
    }
}

// Answers from the cache and asks the server only for a name that is not in it. A failed request
// is cached as XCB_ATOM_NONE, so it is not repeated. m_atoms is mutable because const readers such
// as strutsOf() come through here.
std::uint32_t X11AppBarShell::atom(const char* name) const {
    const QByteArray key(name);
    const auto it = m_atoms.constFind(key);
    if (it != m_atoms.constEnd()) {
        return *it;
    }
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    // free() accepts null, so a failed request needs no branch of its own.
    std::free(reply);
    m_atoms.insert(key, value);
    return value;
}

// winId() would create a native window where there is none, so the created attribute is tested
// first. Callers take XCB_WINDOW_NONE to mean that the record alone is changed for now.
std::uint32_t X11AppBarShell::nativeWindow(QWidget* window) const {
    if (!window || !window->testAttribute(Qt::WA_WState_Created)) {
        return XCB_WINDOW_NONE;
    }
    return std::uint32_t(window->winId());
}

// Creates the record with its defaults on first use and installs the event filter at the same
// moment, so that the two exist together; reserve() with abeUnknown removes both. The test has to
// come before operator[], which inserts. The reference points into the hash and holds only until
// an entry is added or removed.
X11AppBarShell::WindowState& X11AppBarShell::state(QWidget* window) {
    if (!m_windows.contains(window)) {
        window->installEventFilter(this);
    }
    return m_windows[window];
}

// Takes the work area from the first source that has one: the manager's property, then the
// toolkit's screen, then the whole root.
TScreenMetrics X11AppBarShell::metrics(const QWidget* window) const {
    TScreenMetrics m;
    m.screen = m_rootSize;
    m.workArea = {0, 0, m_rootSize.width(), m_rootSize.height()};
    // The manager's own figure, fresher than the one the toolkit caches.
    const std::vector<std::uint32_t> area =
        readCardinals(m_connection, m_root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    // The property lists x, y, width and height for each virtual desktop in turn; the first
    // desktop's four are used.
    if (area.size() >= 4) {
        m.workArea = TRect::fromSize(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    } else if (const QScreen* s = window ? window->screen() : QGuiApplication::primaryScreen()) {
        m.workArea = TRect::fromQRect(s->availableGeometry());
    }
    return m;
}

// Turns a client's struts into rectangles on the root, one for each edge with a thickness above 0.
// The twelve numbers are the thickness at left, right, top and bottom, then a start and an end
// along each edge in the same order. The four-number form serves when the twelve are missing, and
// a client with neither gives an empty list.
std::vector<TReservedStrip> X11AppBarShell::strutsOf(std::uint32_t window) const {
    std::vector<std::uint32_t> v =
        readCardinals(m_connection, window, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL);
    if (v.size() < 12) {
        const std::vector<std::uint32_t> full =
            readCardinals(m_connection, window, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL);
        if (full.size() < 4) {
            return {};
        }
        const auto w = std::uint32_t(m_rootSize.width());
        const auto h = std::uint32_t(m_rootSize.height());
        // The short form has no starts and ends, so each strip runs along its whole edge: on a
        // root of 1920 by 1080 the ends are 1079 at left and right, 1919 at top and bottom.
        v = {full[0], full[1], full[2], full[3], 0, h - 1, 0, h - 1, 0, w - 1, 0, w - 1};
    }
    const int w = m_rootSize.width();
    const int h = m_rootSize.height();
    // These numbers are set by other programs. The cap keeps a huge unsigned value from turning
    // negative as an int, and keeps the sums below from overflowing.
    const auto i = [&](int index) {
        return int(qMin<std::uint32_t>(v[index], 65535));
    };
    std::vector<TReservedStrip> strips;
    if (v[0] > 0) {
        // Ends are inclusive in the property but exclusive in the rectangle, hence the + 1: a left
        // strut of 40 from 0 to 1079 becomes {0, 0, 40, 1080}.
        strips.push_back({abeLeft, {0, i(4), i(0), i(5) + 1}});
    }
    if (v[1] > 0) {
        // Thickness at the right is measured inwards from the root's far side: 60 on a width of
        // 1920 gives a strip from 1860 to 1920. The bottom edge works likewise with the height.
        strips.push_back({abeRight, {w - i(1), i(6), w, i(7) + 1}});
    }
    if (v[2] > 0) {
        strips.push_back({abeTop, {i(8), 0, i(9) + 1, i(2)}});
    }
    if (v[3] > 0) {
        strips.push_back({abeBottom, {i(10), h - i(3), i(11) + 1, h}});
    }
    return strips;
}

// Adds the struts of the manager's clients to the strips the base class knows. The given window is
// left out, as a bar would otherwise be pushed aside by its own reservation.
std::vector<TReservedStrip> X11AppBarShell::otherStrips(const QWidget* window) const {
    std::vector<TReservedStrip> strips = AppBarShellBase::otherStrips(window);
    // The cast only satisfies the signature: nativeWindow() changes nothing in the widget and does
    // not create its native window.
    const std::uint32_t own =
        window ? nativeWindow(const_cast<QWidget*>(window)) : std::uint32_t(XCB_WINDOW_NONE);
    const std::vector<std::uint32_t> clients =
        readCardinals(m_connection, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (const std::uint32_t client : clients) {
        if (client == own) {
            continue;
        }
        // Each client costs at least one wait for the server, and a second one when it has no
        // partial strut.
        for (const TReservedStrip& strip : strutsOf(client)) {
            strips.push_back(strip);
        }
    }
    return strips;
}

// The reverse of strutsOf(): writes the strip in both forms, or deletes both when there is nothing
// to reserve. The requests are only queued here; the callers flush once after all their writes.
void X11AppBarShell::writeStrut(std::uint32_t window, TAppBarEdge edge, const TRect& strip) {
    if (!IsDockedEdge(edge) || strip.isEmpty()) {
        xcb_delete_property(m_connection, window, atom("_NET_WM_STRUT_PARTIAL"));
        xcb_delete_property(m_connection, window, atom("_NET_WM_STRUT"));
        return;
    }
    std::uint32_t v[12] = {};
    // The property is unsigned, and a negative coordinate would become a huge number in it, so it
    // is cut to 0.
    const auto u = [](int value) {
        return std::uint32_t(qMax(value, 0));
    };
    switch (edge) {
    case abeLeft:
        // The thickness counts from the root's edge, so it is the strip's right coordinate and not
        // its width. A strip {0, 0, 40, 1080} gives 40 with the range 0 to 1079.
        v[0] = u(strip.right);
        v[4] = u(strip.top);
        v[5] = u(strip.bottom - 1);
        break;
    case abeRight:
        v[1] = u(m_rootSize.width() - strip.left);
        v[6] = u(strip.top);
        v[7] = u(strip.bottom - 1);
        break;
    case abeTop:
        v[2] = u(strip.bottom);
        v[8] = u(strip.left);
        v[9] = u(strip.right - 1);
        break;
    // Stands for the bottom edge, the docked edge without a case of its own: a strip starting at
    // 1040 on a root 1080 high gives 40.
    default:
        v[3] = u(m_rootSize.height() - strip.top);
        v[10] = u(strip.left);
        v[11] = u(strip.right - 1);
        break;
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, v);
    // The older property equals the first four numbers of the partial one, so the same array
    // serves managers that read only this form.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STRUT"),
                        XCB_ATOM_CARDINAL, 32, 4, v);
}

void X11AppBarShell::writeType(std::uint32_t window, bool dock) {
    const std::uint32_t type =
        atom(dock ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &type);
}

// Replaces the whole list: a state not named here is dropped, and an empty list clears them all.
void X11AppBarShell::writeNetWmState(std::uint32_t window, const WindowState& s) {
    // Only while the window is withdrawn; a mapped window's state belongs to the manager.
    std::vector<std::uint32_t> atoms;
    if (s.zOrder == TZOrder::Topmost) {
        atoms.push_back(atom("_NET_WM_STATE_ABOVE"));
    } else if (s.zOrder == TZOrder::Bottom) {
        atoms.push_back(atom("_NET_WM_STATE_BELOW"));
    }
    if (!s.taskbarEntry) {
        atoms.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()), atoms.data());
}

// Asks the manager to change the state of a mapped window. Each state is sent as an add or a
// remove, so nothing is left over from an earlier setting: going from Topmost to Bottom removes
// the above state and adds the below state.
void X11AppBarShell::sendNetWmState(std::uint32_t window, const WindowState& s) {
    const auto send = [&](bool add, const char* name) {
        // Zeroed, so that data32[2] stays 0 and the message names one state only.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_WM_STATE");
        event.data.data32[0] = add ? kNetWmStateAdd : kNetWmStateRemove;
        event.data.data32[1] = atom(name);
        event.data.data32[3] = 1; // a normal application
        // The manager is the client that selects substructure redirection on the root, so this
        // mask brings the message to it.
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    };
    send(s.zOrder == TZOrder::Topmost, "_NET_WM_STATE_ABOVE");
    send(s.zOrder == TZOrder::Bottom, "_NET_WM_STATE_BELOW");
    send(!s.taskbarEntry, "_NET_WM_STATE_SKIP_TASKBAR");
    xcb_flush(m_connection);
}

// Stores the strip and then takes one of four ways: nothing is written without a native window; a
// window still being shown is prepared for its map; a visible one whose type changes is withdrawn
// and mapped again; otherwise the properties are written in place. abeUnknown instead ends the
// tracking of the window.
void X11AppBarShell::reserve(QWidget* window, TAppBarEdge edge, const TRect& strip) {
    const std::uint32_t native = nativeWindow(window);
    if (edge == abeUnknown) {
        if (native != XCB_WINDOW_NONE) {
            // The empty strip leads writeStrut() to its deleting branch.
            writeStrut(native, edge, {});
            xcb_flush(m_connection);
        }
        window->removeEventFilter(this);
        m_windows.remove(window);
        return;
    }
    WindowState& s = state(window);
    const bool dock = IsDockedEdge(edge);
    // Both comparisons need the old record, so they come before it is overwritten. A docked bar
    // moving from left to top changes its strut but not its type; a new record differs in both
    // when it is first docked.
    const bool retype = dock != s.dock;
    const bool restrut = !(s.strutEdge == edge && s.strut == strip);
    s.dock = dock;
    s.strut = strip;
    s.strutEdge = edge;
    if (native == XCB_WINDOW_NONE) {
        return; // written when the window is shown
    }
    if (window->isVisible() && !isOnScreen(window)) {
        // Docked while its show is handled (the first one before this shell watched its shows):
        // all is written before the map, as for a re-typed mapped window below.
        if (retype || restrut) {
            if (retype) {
                // Set before the call, because prepareMap() writes the decoration from the record.
                s.framed = !dock;
            }
            prepareMap(window, native, s);
        }
        return;
    }
    if (retype && window->isVisible()) {
        // The manager reads a window's type when it maps it: withdraw it, retype, map again.
        xcb_unmap_window(m_connection, native);
        xcb_unmap_notify_event_t unmap{};
        // X11's client conventions ask for this synthetic event besides the unmap itself: it tells
        // the manager that the window is withdrawn, not just iconified.
        unmap.response_type = XCB_UNMAP_NOTIFY;
        unmap.event = m_root;
        unmap.window = native;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&unmap));
        // The server carries out one connection's requests in order, so these properties are in
        // place when the map request arrives.
        writeType(native, dock);
        writeStrut(native, edge, strip);
        writeNetWmState(native, s);
        s.framed = !dock; // what the bar asks for next; the manager reads it at the map
        writeMotifHints(native, s.framed);
        xcb_map_window(m_connection, native);
    } else {
        // Here the type is unchanged or the window is hidden, so nothing has to be withdrawn.
        if (retype) {
            writeType(native, dock);
        }
        if (restrut) {
            writeStrut(native, edge, strip);
        }
    }
    // xcb only queues requests; without the flush they could sit in the buffer until some later
    // call sends them.
    xcb_flush(m_connection);
}

// The frame is a plain property and not a manager's state, so it is written as soon as a native
// window exists, on screen or not.
void X11AppBarShell::setFramed(QWidget* window, bool framed) {
    if (!isRegistered(window)) {
        return; // a bar that is gone or not yet there
    }
    WindowState& s = state(window);
    s.framed = framed;
    const std::uint32_t native = nativeWindow(window);
    if (native == XCB_WINDOW_NONE) {
        return; // written when the window is shown
    }
    writeMotifHints(native, framed);
    xcb_flush(m_connection);
}

void X11AppBarShell::writeMotifHints(std::uint32_t native, bool framed) {
    // Motif hints: functions and decorations given; a tool window's title, border and menu
    // that moves, sizes and closes (no minimise or maximise), or no decoration at all.
    constexpr std::uint32_t kFunctions = 1, kDecorations = 2;
    constexpr std::uint32_t kResize = 2, kMove = 4, kClose = 32;
    constexpr std::uint32_t kBorder = 2, kResizeHandles = 4, kTitle = 8, kMenu = 16;
    // A framed bar gets the functions 2 + 4 + 32 = 38 and the decorations 2 + 4 + 8 + 16 = 30. The
    // decorations flag is set for an unframed bar as well, so that its 0 counts as a request for
    // none.
    const std::uint32_t hints[5] = {kFunctions | kDecorations, kResize | kMove | kClose,
                                    framed ? kBorder | kResizeHandles | kTitle | kMenu : 0u, 0, 0};
    // By convention this property's type is the atom of its own name.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, native, atom("_MOTIF_WM_HINTS"),
                        atom("_MOTIF_WM_HINTS"), 32, 5, hints);
}

// Off screen only the record changes; the Show handling sends the order once the window is mapped.
void X11AppBarShell::setZOrder(QWidget* window, TZOrder order) {
    if (!isRegistered(window)) {
        return; // a bar that is gone or not yet there
    }
    WindowState& s = state(window);
    s.zOrder = order;
    if (isOnScreen(window) && nativeWindow(window) != XCB_WINDOW_NONE) {
        sendNetWmState(nativeWindow(window), s);
    }
}

// The state is the inverse of the argument: false adds the skip-taskbar state. The message also
// repeats the z-order from the record, which changes nothing when it is already in force.
void X11AppBarShell::setTaskbarEntry(QWidget* window, bool shown) {
    if (!isRegistered(window)) {
        return; // a bar that is gone or not yet there
    }
    WindowState& s = state(window);
    s.taskbarEntry = shown;
    if (isOnScreen(window) && nativeWindow(window) != XCB_WINDOW_NONE) {
        sendNetWmState(nativeWindow(window), s);
    }
}

// Catches the Show of tracked windows, the last moment to write properties before the map. The
// event is passed on in any case, since the widget still has to handle it.
bool X11AppBarShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        // state() installs this filter on widgets only, so the cast holds.
        auto* window = static_cast<QWidget*>(watched);
        const auto it = m_windows.constFind(window);
        const std::uint32_t native = nativeWindow(window);
        if (it != m_windows.constEnd() && native != XCB_WINDOW_NONE) {
            prepareMap(window, native, *it);
        }
    }
    return QObject::eventFilter(watched, event);
}

void X11AppBarShell::prepareMap(QWidget* window, std::uint32_t native, const WindowState& s) {
    // Sent before the window is mapped: the manager must see the type at the map. The toolkit
    // rewrites the window's state as it maps it, so that follows afterwards.
    writeType(native, s.dock);
    // For a floating bar this deletes the strut an earlier docking may have left.
    writeStrut(native, s.strutEdge, s.strut);
    writeMotifHints(native, s.framed);
    xcb_flush(m_connection);
    // Runs once control is back in the event loop. As the timer's context, a destroyed window
    // cancels it. The record is looked up again because reserve() may have removed it meanwhile,
    // and the reference s may no longer be valid.
    QTimer::singleShot(0, window, [this, window] {
        const auto again = m_windows.constFind(window);
        if (again != m_windows.constEnd() && window->isVisible()) {
            sendNetWmState(nativeWindow(window), *again);
        }
    });
}

} // namespace kv

/*
 * Makes a main window that docks to a screen edge, floats, or hides itself at its edge, by
 * exchanging messages with an IAppBarShell. The first show event registers the bar, loads the
 * stored settings and docks it. SetEdge then does the work for menu choices and shell
 * notifications, which reach it through Redock: it claims the edge, gets a rectangle, moves the
 * window and sets its stacking, frame and taskbar entry. The timer, the pointer and activation
 * changes hide or show an auto-hide bar through ShowAutoHideBar. m_settings is the state they
 * share, and closing the window saves it.
 */
#include "ui/appbar/AppBarForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

namespace kv {

QString TAppBarForm::autoHideTakenText() {
    return QStringLiteral("There is already an auto hidden window on this edge.\n\r"
                          "Only one auto hidden window is allowed on each edge.");
}

TAppBarForm::TAppBarForm(std::shared_ptr<IAppBarShell> shell, QWidget* parent)
    : QMainWindow(parent), m_shell(shell ? std::move(shell) : createAppBarShell()) {
    // A tool window: no minimise or maximise box; the caption comes and goes with the edge.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_settings = DefaultBarSettings(m_shell->metrics(this).screen);
    m_autoHideTimer = new QTimer(this);
    connect(m_autoHideTimer, &QTimer::timeout, this, &TAppBarForm::autoHideTimerTick);
    createMenu();
}

TAppBarForm::~TAppBarForm() {
    // A bar that was not registered has nothing to withdraw. For a registered one
    // SetEdge(abeUnknown) gives up the auto-hide claim and sends ABM_REMOVE, which matters because
    // the shell was handed a callback that captures this.
    if (m_registered) {
        m_autoHideTimer->stop();
        SetEdge(abeUnknown);
    }
}

void TAppBarForm::createMenu() {
    m_mnuAppBar = new QMenu(this);
    m_mnuAppBar->setObjectName(QStringLiteral("mnuAppBar"));
    const auto makeAction = [this](const char* name, const QString& caption) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        m_mnuAppBar->addAction(action);
        return action;
    };
    m_aAppStayOnTop = makeAction("aAppStayOnTop", QStringLiteral("Stay On Top"));
    m_aAppStayOnTop->setCheckable(true);
    m_aAppStayOnTop->setVisible(false);
    m_aAutoHide = makeAction("aAutoHide", QStringLiteral("Auto Hide"));
    m_aAutoHide->setCheckable(true);
    m_aExit = makeAction("aExit", QStringLiteral("Exit"));
    connect(m_aAppStayOnTop, &QAction::triggered, this, [this] {
        m_settings.alwaysOnTop = !m_settings.alwaysOnTop;
        // The click has already toggled the check mark; setting it from the flag keeps the two
        // equal. setChecked does not emit triggered, so the handler does not run again.
        m_aAppStayOnTop->setChecked(m_settings.alwaysOnTop);
        Redock();
    });
    connect(m_aAutoHide, &QAction::triggered, this, [this] {
        m_settings.autoHide = !m_settings.autoHide;
        m_aAutoHide->setChecked(m_settings.autoHide);
        // SetEdge may refuse: if another window holds the edge, it clears the flag and the check
        // mark again.
        Redock();
    });
}

void TAppBarForm::createAppBar() {
    if (m_created) {
        return;
    }
    // Set before the steps below, so that a show event they might cause cannot register the bar
    // twice.
    m_created = true;
    setSlideTime(m_settings.slideTime);
    m_autoHideTimer->start();
    // The window's present position serves as the floating corner unless the stored settings bring
    // their own.
    m_settings.floatRect.left = x();
    m_settings.floatRect.top = y();
    m_registered = ShellBarMessage(ABM_NEW, abeUnknown, nullptr, 0) != 0;
    LoadBarSettings();
    // Overrides the loaded value: the bar starts on top whatever was stored.
    m_settings.alwaysOnTop = true;
    m_aAppStayOnTop->setChecked(true);
    m_aAutoHide->setChecked(m_settings.autoHide);
    setSlideTime(m_settings.slideTime);
    // The loaded edge is replaced too, so each start docks at the top.
    SetEdge(abeTop);
}

// Adjusts the timer but does not move the window; a Redock is needed for the new edge and sizes to
// show.
void TAppBarForm::setBarSettings(const TBarSettings& settings) {
    m_settings = settings;
    setSlideTime(m_settings.slideTime);
}

void TAppBarForm::setSlideTime(int milliseconds) {
    m_settings.slideTime = milliseconds;
    // A slide time of 0 (no slide) must not turn the cursor check into a busy loop.
    m_autoHideTimer->setInterval(qMax(milliseconds, kMinimumCheckInterval));
}

// During a drag the edge under the pointer counts, otherwise the stored one. Code that must act on
// the bar's present place asks here instead of reading m_settings.edge.
TAppBarEdge TAppBarForm::GetEdge() const {
    return m_movingEdge != abeUnknown ? m_movingEdge : m_settings.edge;
}

// Sends one message to the shell. rect goes in and out: the shell may change it, and the caller
// gets the result back. A null rect sends an empty one and drops the answer.
quintptr TAppBarForm::ShellBarMessage(TAppBarMessage message, TAppBarEdge edge, TRect* rect,
                                      qintptr lParam) {
    TAppBarData abd;
    abd.window = this;
    abd.callback = [this](TAppBarNotification notification, qintptr param) {
        shellNotification(notification, param);
    };
    abd.edge = edge;
    abd.rc = rect ? *rect : TRect{};
    abd.lParam = lParam;
    const quintptr result = m_shell->appBarMessage(message, abd);
    if (rect) {
        *rect = abd.rc;
    }
    return result;
}

TAppBarEdge TAppBarForm::FindAutoHideEdge() {
    for (const TAppBarEdge edge : {abeLeft, abeTop, abeRight, abeBottom}) {
        // The shell answers with the address of the window that holds the edge. The cast to
        // QWidget comes first so that the same base address is compared.
        if (ShellBarMessage(ABM_GETAUTOHIDEBAR, edge, nullptr, 0) ==
            reinterpret_cast<quintptr>(static_cast<QWidget*>(this))) {
            return edge;
        }
    }
    return abeUnknown;
}

TRect TAppBarForm::QueryDockRect(TAppBarEdge edge, TRect rect) {
    // The kv:: prefix is needed, since the member of the same name hides the free function. The
    // callback lets the shell adjust the proposed rectangle.
    return kv::QueryDockRect(
        edge, rect, m_shell->metrics(this).screen, m_settings.autoHide, m_settings.vertDockSize,
        m_settings.horzDockSize,
        [this](TAppBarEdge queried, TRect& rc) { ShellBarMessage(ABM_QUERYPOS, queried, &rc, 0); });
}

bool TAppBarForm::PlaceForAutoHide(bool show, TRect& rect) const {
    const std::optional<TRect> placed =
        kv::PlaceForAutoHide(GetEdge(), m_settings.autoHide, show, rect, m_shell->metrics(this));
    // Without a placement rect stays untouched, and callers go on with the rectangle they had.
    if (!placed) {
        return false;
    }
    rect = *placed;
    return true;
}

TRect TAppBarForm::floatingRect() const {
    // A first float has no stored size yet (the defaults are all 0): rather than an invisible
    // window, the bar takes the size its contents ask for, its dock height at least.
    TRect r = m_settings.floatRect;
    // With left at 100, a minimum width of 0 and a size hint of 250, right becomes 350; without a
    // usable hint it becomes 420.
    if (r.width() <= 0) {
        const int hint = sizeHint().width();
        r.right = r.left + qMax(m_settings.minWidth, hint > 0 ? hint : 320);
    }
    if (r.height() <= 0) {
        r.bottom = r.top + qMax(m_settings.minHeight, qMax(m_settings.horzDockSize, 1));
    }
    return r;
}

void TAppBarForm::SetEdge(TAppBarEdge edge) {
    // An earlier auto-hide claim is given up first, whatever comes next. Otherwise the old edge
    // would stay taken after the bar has moved away or stopped hiding.
    const TAppBarEdge autoHideEdge = FindAutoHideEdge();
    if (IsDockedEdge(autoHideEdge)) {
        ShellBarMessage(ABM_SETAUTOHIDEBAR, autoHideEdge, nullptr, 0);
    }
    m_settings.edge = edge;
    if (edge == abeUnknown) {
        ShellBarMessage(ABM_REMOVE, edge, nullptr, 0);
        m_registered = false;
    } else if (edge == abeFloat) {
        // A floating bar reserves no screen space, hence the empty rectangle.
        TRect none;
        ShellBarMessage(ABM_SETPOS, abeFloat, &none, 0);
        m_settings.floatRect = floatingRect();
        // The limits come before the move, as setGeometry keeps the size within them: those of a
        // docked bar would cut the floating size.
        applyTrackLimits();
        setWindowRect(m_settings.floatRect);
        // A window that just became an ordinary one gets its frame when the desktop shows it
        // again; only then can its frame be put in place.
        m_placeWhenExposed = true;
    } else {
        // A result of 0 means the claim was refused. The bar then docks as an ordinary one, and
        // the user is told why.
        if (m_settings.autoHide &&
            ShellBarMessage(ABM_SETAUTOHIDEBAR, GetEdge(), nullptr, 1) == 0) {
            m_settings.autoHide = false;
            m_aAutoHide->setChecked(false);
            WarnAutoHideTaken();
        }
        TRect rc = QueryDockRect(GetEdge(), windowRect());
        if (m_settings.autoHide) {
            // An auto-hide bar lies over other windows, so it reserves an empty rectangle; its own
            // place is worked out in rc.
            TRect none;
            ShellBarMessage(ABM_SETPOS, abeLeft, &none, 0);
        } else {
            // The shell may still change rc, and the window goes to the rectangle that comes back.
            ShellBarMessage(ABM_SETPOS, GetEdge(), &rc, 0);
        }
        PlaceForAutoHide(m_autoHideVisible, rc);
        applyTrackLimits();
        SlideTo(rc);
    }
    if (!m_settings.alwaysOnTop) {
        m_shell->setZOrder(this, TZOrder::NotTopmost);
    } else {
        // While a full-screen application is open, even a bar set to stay on top goes to the
        // bottom. FullScreenAppChanged re-docks to switch between the two.
        m_shell->setZOrder(this, m_fullScreenAppOpen ? TZOrder::Bottom : TZOrder::Topmost);
    }
    ShellBarMessage(ABM_ACTIVATE, edge, nullptr, 0);
    ApplyEdgeStyle(false, edge);
    switch (m_settings.taskEntry) {
    case abtShow:
        m_shell->setTaskbarEntry(this, true);
        break;
    case abtHide:
        m_shell->setTaskbarEntry(this, false);
        break;
    case abtFloatDependent:
        // A bar being withdrawn keeps the taskbar entry it has.
        if (edge != abeUnknown) {
            m_shell->setTaskbarEntry(this, edge == abeFloat);
        }
        break;
    }
}

void TAppBarForm::applyTrackLimits() {
    const TTrackLimits limits =
        TrackLimits(GetEdge(),
                    {{m_settings.minWidth, m_settings.minHeight},
                     {m_settings.maxWidth, m_settings.maxHeight},
                     {m_settings.minVertDockSize, m_settings.minHorzDockSize},
                     {m_settings.maxVertDockSize, m_settings.maxHorzDockSize}},
                    m_shell->metrics(this).screen);
    setMinimumSize(limits.minimum);
    // A maximum below the minimum is raised to it: a minimum of 100 by 40 and a maximum of 80 by
    // 200 give 100 by 200.
    setMaximumSize(limits.maximum.expandedTo(limits.minimum));
    if (GetEdge() == abeFloat) {
        setSizeIncrement(m_settings.horzSizeInc, m_settings.vertSizeInc);
        // Sizes step from this base: a minimum width of 100 and an increment of 10 allow 100, 110,
        // 120 and so on.
        setBaseSize(m_settings.minWidth, m_settings.minHeight);
    } else {
        setSizeIncrement(0, 0);
    }
}

TRect TAppBarForm::windowRect() const {
    if (GetEdge() == abeFloat) {
        // The frame's corner with the size inside the frame, matching setWindowRect. With margins
        // of 4 and 24, a frame at (100, 50) reads as (100, 50), and setting that puts the contents
        // back at (104, 74).
        return TRect::fromQRect({frameGeometry().topLeft(), size()});
    }
    return TRect::fromQRect(geometry());
}

void TAppBarForm::setWindowRect(const TRect& rect) {
    QMargins frame;
    if (GetEdge() == abeFloat && windowHandle()) {
        // The caption goes where the floating rectangle begins, as with any moved window.
        frame = windowHandle()->frameMargins();
    }
    setGeometry(rect.left + frame.left(), rect.top + frame.top(), rect.width(), rect.height());
}

void TAppBarForm::SlideTo(const TRect& target) {
    const TRect start = windowRect();
    const int slideTime = m_settings.slideTime;
    // Only a window on the screen slides: during its first show a slide would map it early, at
    // its old size, and keep the bar and everything after it waiting for the slide time.
    if (m_settings.slideEffect && m_shell->fullWindowDrag() && !(target == start) &&
        slideTime > 0 && isOnScreen(this)) {
        // A busy loop on purpose: the bar slides as smoothly as the machine can move it.
        QElapsedTimer clock;
        clock.start();
        TRect shown = start;
        for (qint64 dt = 0; dt < slideTime; dt = clock.elapsed()) {
            const TRect step = SlideStep(start, target, int(dt), slideTime);
            // Steps that round to the rectangle already shown are skipped, which saves moves and
            // repaints.
            if (!(step == shown)) {
                setWindowRect(step);
                // The loop does not return to the event loop, so the window has to be painted here
                // and now.
                repaint();
                shown = step;
            }
        }
    }
    // The clock can pass the slide time between two steps, so the exact target is set at the end;
    // without a slide this is the whole move.
    setWindowRect(target);
}

void TAppBarForm::ShowAutoHideBar(bool show) {
    TRect rect = windowRect();
    // A bar that gets no auto-hide placement counts as visible. Otherwise show decides, and the
    // flag is set before the slide because SetEdge uses it to place the bar.
    m_autoHideVisible = true;
    if (PlaceForAutoHide(show, rect)) {
        m_autoHideVisible = show;
        SlideTo(rect);
    }
}

void TAppBarForm::autoHideTimerTick() {
    // An active bar or one being dragged stays out, wherever the pointer is.
    if (isActiveWindow() || m_drag != Drag::None) {
        return;
    }
    const TScreenMetrics metrics = m_shell->metrics(this);
    TRect near = windowRect();
    // The pointer may stray a little before the bar hides: a double-click width of 4 gives 8
    // pixels of tolerance on the left and right.
    near.left -= 2 * metrics.cxDoubleClk;
    near.right += 2 * metrics.cxDoubleClk;
    near.top -= 2 * metrics.cyDoubleClk;
    near.bottom += 2 * metrics.cyDoubleClk;
    if (!near.contains(QCursor::pos())) {
        // The timer just hides the bar; enterEvent brings it back. For a bar already at its hidden
        // place SlideTo has no distance to cover, so repeated ticks do no harm.
        ShowAutoHideBar(false);
    }
}

void TAppBarForm::shellNotification(TAppBarNotification notification, qintptr lParam) {
    switch (notification) {
    case ABN_STATECHANGE:
        break;
    case ABN_POSCHANGED:
        ShellPositionChanged();
        break;
    case ABN_FULLSCREENAPP:
        FullScreenAppChanged(lParam != 0);
        break;
    case ABN_WINDOWARRANGE:
        WindowArrange(lParam != 0);
        break;
    }
}

void TAppBarForm::StartUp() {}

void TAppBarForm::ApplyEdgeStyle(bool proposed, TAppBarEdge edge) {
    // A proposed edge changes the frame just when windows are dragged with their contents;
    // otherwise the frame waits for SetEdge.
    if (proposed && !m_shell->fullWindowDrag()) {
        return;
    }
    const int framed = edge == abeFloat ? 1 : 0;
    if (framed != m_framed) {
        m_framed = framed;
        m_shell->setFramed(this, framed != 0);
    }
}

void TAppBarForm::WarnAutoHideTaken() {
    // A callback, if set, takes the place of the modal box, which would hold up SetEdge until it
    // is answered.
    if (m_informationBox) {
        m_informationBox(this, autoHideTakenText());
        return;
    }
    QMessageBox::information(this, QStringLiteral("Information"), autoHideTakenText(),
                             QMessageBox::Ok);
}

void TAppBarForm::FullScreenAppChanged(bool open) {
    m_fullScreenAppOpen = open;
    Redock();
}

void TAppBarForm::ShellPositionChanged() {
    // A drag under way re-docks when it ends; re-docking now would drop the bar mid-drag.
    if (m_movingEdge == abeUnknown && IsDockedEdge(GetEdge()) && !m_settings.autoHide) {
        Redock();
    }
}

void TAppBarForm::WindowArrange(bool) {}

void TAppBarForm::Redock() {
    SetEdge(GetEdge());
}

bool TAppBarForm::LoadBarSettings() {
    const std::optional<QByteArray> block = m_location.RootKey.readBinary(m_location.KeyName);
    // A missing block and one that does not decode both give false, and the slide timer is then
    // left as it was.
    if (!block || !DecodeBarSettings(*block, m_settings)) {
        return false;
    }
    setSlideTime(m_settings.slideTime);
    return true;
}

bool TAppBarForm::SaveBarSettings() {
    return m_location.RootKey.writeBinary(m_location.KeyName, EncodeBarSettings(m_settings));
}

void TAppBarForm::showEvent(QShowEvent* event) {
    // The native window exists now and is not mapped yet: the shell can make it a dock.
    createAppBar();
    // The native handle has to exist before it can be watched, and the flag keeps later shows from
    // installing the filter again.
    if (!m_watchingPaint && windowHandle()) {
        m_watchingPaint = true;
        windowHandle()->installEventFilter(this);
    }
    QMainWindow::showEvent(event);
}

bool TAppBarForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && m_placeWhenExposed &&
        windowHandle()->isExposed()) {
        m_placeWhenExposed = false;
        QTimer::singleShot(0, this, [this] {
            // Checked again because the bar may have been docked or picked up between the expose
            // and this call.
            if (GetEdge() == abeFloat && m_drag == Drag::None) {
                setWindowRect(m_settings.floatRect);
            }
        });
    }
    if (event->type() == QEvent::Expose && watched == windowHandle() && !m_startedUp &&
        windowHandle()->isExposed()) {
        m_startedUp = true;
        // The expose paints the window; the start-up runs once that is done.
        QTimer::singleShot(0, this, [this] { StartUp(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TAppBarForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The base class decides first; a close that was refused saves nothing.
    if (event->isAccepted()) {
        SaveBarSettings();
    }
}

void TAppBarForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Activation changes before registration or after removal are not passed to the shell.
    if (event->type() == QEvent::ActivationChange && m_registered) {
        if (!isActiveWindow()) {
            ShowAutoHideBar(false);
        }
        ShellBarMessage(ABM_ACTIVATE, GetEdge(), nullptr, 0);
    }
}

void TAppBarForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Moves made while the window is being set up come before registration and are not reported.
    if (m_registered) {
        ShellBarMessage(ABM_WINDOWPOSCHANGED, GetEdge(), nullptr, 0);
    }
}

void TAppBarForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (m_registered) {
        ShellBarMessage(ABM_WINDOWPOSCHANGED, GetEdge(), nullptr, 0);
    }
}

void TAppBarForm::enterEvent(QEnterEvent* event) {
    QMainWindow::enterEvent(event);
    // The counterpart of the timer: a bar that does not hide itself gets no placement and stays
    // where it is.
    ShowAutoHideBar(true);
}

void TAppBarForm::contextMenuEvent(QContextMenuEvent* event) {
    m_mnuAppBar->popup(event->globalPos());
}

} // namespace kv

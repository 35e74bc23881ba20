// Dragging and sizing the bar with the mouse.
#include "ui/appbar/AppBarForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>

namespace kv {

namespace {

// The inner band of a docked bar that sizes it, since a docked bar has no frame.
constexpr int kSizingBorder = 3;

// Codes without a sizing side, such as HTBORDER and HTCLIENT, give nullopt, and mousePressEvent
// then starts no drag and passes the press to QMainWindow.
std::optional<TSizingSide> sizingSide(THitTest code) {
    switch (code) {
    case HTLEFT:
        return WMSZ_LEFT;
    case HTRIGHT:
        return WMSZ_RIGHT;
    case HTTOP:
        return WMSZ_TOP;
    case HTBOTTOM:
        return WMSZ_BOTTOM;
    case HTTOPLEFT:
        return WMSZ_TOPLEFT;
    case HTTOPRIGHT:
        return WMSZ_TOPRIGHT;
    case HTBOTTOMLEFT:
        return WMSZ_BOTTOMLEFT;
    case HTBOTTOMRIGHT:
        return WMSZ_BOTTOMRIGHT;
    default:
        return std::nullopt;
    }
}

// The proposed rectangle with the dragged side(s) moved by delta.
TRect resized(TRect r, TSizingSide side, QPoint delta) {
    // A corner matches one horizontal and one vertical test, so both of its sides move while the
    // opposite corner stays fixed. No limit or grid is applied here; sizing() does the snapping
    // afterwards.
    if (side == WMSZ_LEFT || side == WMSZ_TOPLEFT || side == WMSZ_BOTTOMLEFT) {
        r.left += delta.x();
    }
    if (side == WMSZ_RIGHT || side == WMSZ_TOPRIGHT || side == WMSZ_BOTTOMRIGHT) {
        r.right += delta.x();
    }
    if (side == WMSZ_TOP || side == WMSZ_TOPLEFT || side == WMSZ_TOPRIGHT) {
        r.top += delta.y();
    }
    if (side == WMSZ_BOTTOM || side == WMSZ_BOTTOMLEFT || side == WMSZ_BOTTOMRIGHT) {
        r.bottom += delta.y();
    }
    return r;
}

} // namespace

// Ctrl is tested before the geometry, so it floats the bar wherever the cursor is, but only if
// floating is allowed. The stored edge is passed as the fallback for a point whose nearest edge is
// not permitted.
TAppBarEdge TAppBarForm::ProposedEdge(QPoint point, bool ctrl) const {
    if (ctrl && hasAppBarFlag(m_settings.flags, abfAllowFloat)) {
        return abeFloat;
    }
    return EdgeFromPoint(m_settings.flags, point, m_shell->metrics(this), m_settings.edge);
}

// Starting from the current edge means that a press released without movement is dropped where the
// bar already was. Any value other than abeUnknown marks a drag as under way for exitSizeMove().
void TAppBarForm::enterSizeMove() {
    m_movingEdge = GetEdge();
}

TRect TAppBarForm::moving(QPoint cursor, bool ctrl, TRect proposed) {
    const TAppBarEdge edge = ProposedEdge(cursor, ctrl);
    // This must compare with the previous proposal before m_movingEdge is overwritten. Only the
    // step from docked to floating recentres the window under the cursor; later floating steps
    // keep the rectangle that follows the mouse.
    if (m_movingEdge != abeFloat && edge == abeFloat) {
        proposed = FloatRectAtCursor(cursor, floatingRect());
    }
    m_movingEdge = edge;
    proposed = QueryDockRect(edge, proposed);
    ApplyEdgeStyle(true, edge);
    applyTrackLimits();
    return proposed;
}

// The base is the origin of the size grid: the minimum window size when floating, the minimum dock
// sizes otherwise. The stored edge is enough because a sizing drag never proposes another one.
TRect TAppBarForm::sizing(TSizingSide side, TRect proposed) const {
    const QSize base = m_settings.edge == abeFloat
                           ? QSize(m_settings.minWidth, m_settings.minHeight)
                           : QSize(m_settings.minVertDockSize, m_settings.minHorzDockSize);
    return SnapSizing(side, proposed, base, m_settings.horzSizeInc, m_settings.vertSizeInc);
}

void TAppBarForm::exitSizeMove() {
    // The proposal is copied and cleared first, so that GetEdge() no longer reports a drag while
    // the drop is carried out.
    const TAppBarEdge dropped = m_movingEdge;
    m_movingEdge = abeUnknown;
    if (dropped == abeUnknown) {
        return; // no drag was under way: nothing to drop, and no reason to unregister
    }
    const TRect rect = windowRect();
    // A sizing drag ends on the edge it began on, so its new thickness is kept here. A top bar
    // pulled to a height of 60 stores 60 in horzDockSize, and a left bar stores its width in
    // vertDockSize.
    if (dropped == m_settings.edge) {
        if (IsHorizontalEdge(dropped)) {
            m_settings.horzDockSize = rect.height();
        } else if (IsVerticalEdge(dropped)) {
            m_settings.vertDockSize = rect.width();
        }
    }
    // This has to precede SetEdge(): FloatRectAfterDrop needs the edge from before the drop to
    // tell a bar that was already floating from one just pulled off an edge.
    if (dropped == abeFloat) {
        m_settings.floatRect = FloatRectAfterDrop(m_settings.edge, rect, floatingRect(),
                                                  m_shell->metrics(this).workArea);
    }
    SetEdge(dropped);
}

THitTest TAppBarForm::hitTest(QPoint globalPoint, bool primaryButtonDown) const {
    const TRect window = windowRect();
    TRect client = window;
    // The band is cut from all four sides, and AdjustHitTest then lets only the inner side size
    // the bar. When the bar is not docked, client stays equal to window and no sizing code can
    // arise.
    if (IsDockedEdge(GetEdge())) {
        client = {window.left + kSizingBorder, window.top + kSizingBorder,
                  window.right - kSizingBorder, window.bottom - kSizingBorder};
    }
    // Labels and images are drawn on the bar rather than being windows of their own, so they
    // keep the mouse instead of letting it drag the bar.
    const QWidget* under = childAt(mapFromGlobal(globalPoint));
    THitTestInput in;
    in.code = DefaultHitTest(window, client, globalPoint);
    in.edge = GetEdge();
    in.horzSizeInc = m_settings.horzSizeInc;
    in.vertSizeInc = m_settings.vertSizeInc;
    in.point = globalPoint;
    in.client = client;
    in.primaryButtonDown = primaryButtonDown;
    in.overControl = qobject_cast<const QLabel*>(under) != nullptr;
    return AdjustHitTest(in);
}

void TAppBarForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_drag != Drag::None) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    const THitTest code = hitTest(global, true);
    if (code == HTCAPTION) {
        m_drag = Drag::Move;
    } else if (const std::optional<TSizingSide> side = sizingSide(code)) {
        m_drag = Drag::Size;
        m_sizingSide = *side;
    } else {
        QMainWindow::mousePressEvent(event);
        return;
    }
    m_lastCursor = global;
    m_dragStartCursor = global;
    m_dragStartRect = windowRect();
    // With the mouse grabbed, moves and the release still arrive here after the cursor has left
    // the slim window.
    grabMouse();
    enterSizeMove();
    event->accept();
}

void TAppBarForm::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == Drag::None) {
        QMainWindow::mouseMoveEvent(event);
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - m_lastCursor;
    m_lastCursor = global;
    TRect proposed = windowRect();
    if (m_drag == Drag::Move) {
        proposed = {proposed.left + delta.x(), proposed.top + delta.y(), proposed.right + delta.x(),
                    proposed.bottom + delta.y()};
        // Ctrl is read on each move, so pressing or releasing it in the middle of a drag changes
        // the proposal at the next movement.
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        setWindowRect(moving(global, ctrl, proposed));
    } else {
        // From where the drag began, so the snapping does not eat small steps.
        const TRect wanted = resized(m_dragStartRect, m_sizingSide, global - m_dragStartCursor);
        // With base 100 and increment 10, two steps of 3 pixels from 100 ask for 103 and then 106,
        // which snap to 100 and then 110. Added to the snapped window instead, each step would
        // fall back to 100.
        setWindowRect(sizing(m_sizingSide, wanted));
    }
    event->accept();
}

void TAppBarForm::mouseReleaseEvent(QMouseEvent* event) {
    if (m_drag == Drag::None || event->button() != Qt::LeftButton) {
        QMainWindow::mouseReleaseEvent(event);
        return;
    }
    // The drag state is cleared and the mouse released before the drop, so mouse moves that arrive
    // while the window is being placed are not taken as part of the drag.
    m_drag = Drag::None;
    releaseMouse();
    exitSizeMove();
    event->accept();
}

} // namespace kv

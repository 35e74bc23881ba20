#pragma once

#include "ui/tools/FProfileMgr.h"

#include <QMargins>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QDialog;

namespace kv {

class FrameExtentsWatcher;

class TfrmKVCustomBaseForm;

// What the base forms' two system commands open: the system viewer (a window that lives on, or
// a dialog per command) and the Profile Manager (a dialog per command).
struct TToolWindowHost {
    // Makes a window for owner; the form sets it up and runs it modally, then deletes it.
    using DialogFactory = std::function<std::unique_ptr<QDialog>(TfrmKVCustomBaseForm& owner)>;

    std::function<void()> showSystemViewer; // preferred to systemViewerFactory when set
    DialogFactory systemViewerFactory;
    DialogFactory profileManagerFactory;
};

// The base of the agent's tool windows (the message window, the online users window): a pale yellow
// window that sticks to the edges of the work area, tells its descendants when it has been painted
// for the first time, and answers two system commands (the system viewer and the Profile Manager)
// that other programs may send it by name. Its layout (place and size, its grids' columns, its tab
// bars' selection) goes into GUI profile files and back.
class TfrmKVCustomBaseForm : public QWidget, public IGUIProfileTarget {
    Q_OBJECT
public:
    // The system command that shows the system viewer.
    static constexpr int kSysCommandSystemViewer = 2350;
    // The system command that opens the Profile Manager for the window.
    static constexpr int kSysCommandProfileManager = 2351;

    // The work area windows snap to, in screen coordinates.
    using WorkAreaProvider = std::function<QRect()>;
    using DialogFactory = TToolWindowHost::DialogFactory;

    explicit TfrmKVCustomBaseForm(QWidget* parent = nullptr);
    ~TfrmKVCustomBaseForm() override;

    // Where every base form snaps to; an empty provider means the primary screen's available
    // geometry. Tests set a fixed area: setWorkAreaProvider([] { return QRect(0, 30, 800, 570); }).
    static void setWorkAreaProvider(WorkAreaProvider provider);
    // The work area windows snap to now; empty when there is no screen.
    static QRect workArea();

    // What the window's system commands open; the windows' owner sets it, and it must outlive
    // the window. Null: both commands are not available.
    void setToolWindowHost(const TToolWindowHost* host) { m_host = host; }

    // Runs system command code (kSysCommandSystemViewer or kSysCommandProfileManager) and
    // returns true once it has; other codes are not this window's and return false. Throws
    // ENotAvailable when the window the command opens is not registered.
    bool systemCommand(int code);
    // Sends system command code to the live base form named objectName; false when no such
    // form takes it. Other programs reach it through the agent's local socket.
    static bool dispatchSystemCommand(const QString& objectName, int code);
    // Dispatches a text command "syscommand <objectName> <code>" (words separated by blanks,
    // the verb in any letter case); false for any other text or when no form takes it.
    static bool dispatchSystemCommandText(const QString& command);

    // Paints the window at once, runs the first-paint hook if this was the first paint, and
    // lets pending events run.
    void forceRepaint();
    // True until the window has been painted and its afterFirstPaint has run.
    bool firstPaint() const { return m_firstPaint; }

    // Writes the window's profile (class, place and size, its grids' columns and sort, its tab
    // bars' selection) to fileName in one step; EOSError when it cannot be written.
    void saveProfile(const QString& fileName) override;
    // Reads the profile in fileName whole, then applies it. A file that is not a valid profile
    // (EGUIProfileError, EFOpenError) or a profile of another window class or layout
    // (EGUIProfileError) is refused, and the window stays as it was.
    void applyProfile(const QString& fileName) override;

protected:
    // Runs once, after the window's first paint; descendants call the base first.
    virtual void afterFirstPaint();
    // Runs when the window closes, once its closing was allowed.
    virtual void formClose();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void keepInWorkArea();
    // Snaps again once the window manager's frame has changed.
    void followFrame();
    void runFirstPaintHook();
    void showSystemViewer();
    void showProfileManager();
    void runDialog(const DialogFactory& factory, const QString& what, const QString& caption);

    const TToolWindowHost* m_host = nullptr;
    bool m_firstPaint = true;
    // Painted, so the first-paint hook is due (or has run).
    bool m_painted = false;
    // Set while the form moves itself, so that the move it causes is not snapped again.
    bool m_snapping = false;
    // The window manager's frame around the window as last seen.
    QMargins m_frameMargins;
    std::unique_ptr<FrameExtentsWatcher> m_frameWatcher;
};

} // namespace kv

#pragma once

#include "os/RegistryStore.h"
#include "ui/appbar/AppBarShell.h"
#include "ui/appbar/BarSettings.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QTimer;

namespace kv {

// Where the bar's settings block is kept: a store and the key whose default value holds it.
struct TAppBarSettingsLocation {
    RegistryStore RootKey;
    QString KeyName = QStringLiteral("Software\\kvebiz");
};

// An application bar: a slim window that docks to an edge of the screen and reserves that
// strip through the desktop's shell, auto-hides there if asked, or floats as a small window.
// The user drags it between edges by any free spot (Ctrl floats it) and sizes it by its inner
// side. Its settings are read from the store when it is first shown and written when it
// closes. The main window derives from it and fills it; the shell comes from
// createAppBarShell() unless given.
//
//   class TfrmCC : public TAppBarForm { void StartUp() override; ... };
//   connect(frm->exitAction(), &QAction::triggered, frm, &QWidget::close);
class TAppBarForm : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(bool AutoHide READ AutoHide WRITE setAutoHide)
    Q_PROPERTY(bool AlwaysOnTop READ AlwaysOnTop WRITE setAlwaysOnTop)
    Q_PROPERTY(bool SlideEffect READ SlideEffect WRITE setSlideEffect)
    Q_PROPERTY(int SlideTime READ SlideTime WRITE setSlideTime)
    Q_PROPERTY(int HorzSizeInc READ HorzSizeInc WRITE setHorzSizeInc)
    Q_PROPERTY(int VertSizeInc READ VertSizeInc WRITE setVertSizeInc)
    Q_PROPERTY(int VertDockSize READ VertDockSize WRITE setVertDockSize)
    Q_PROPERTY(int HorzDockSize READ HorzDockSize WRITE setHorzDockSize)
public:
    // The shortest interval of the auto-hide timer, in milliseconds.
    static constexpr int kMinimumCheckInterval = 10;
    // The callback message number the shell notifies bars through.
    static constexpr int kCallbackMessage = 1165;
    // Shown when another bar owns the auto-hide place on the chosen edge.
    static QString autoHideTakenText();

    // Shows an information text with an OK button; tests replace it so nothing blocks.
    using InformationBox = std::function<void(QWidget* parent, const QString& text)>;

    explicit TAppBarForm(std::shared_ptr<IAppBarShell> shell = {}, QWidget* parent = nullptr);
    ~TAppBarForm() override;

    IAppBarShell& shell() const { return *m_shell; }
    void setInformationBox(InformationBox box) { m_informationBox = std::move(box); }

    // The settings record and its published fields.
    const TBarSettings& barSettings() const { return m_settings; }
    void setBarSettings(const TBarSettings& settings);
    TAppBarEdge GetEdge() const; // the edge proposed while dragging, else the stored one
    void SetEdge(TAppBarEdge edge);
    TAppBarFlags Flags() const { return m_settings.flags; }
    void setFlags(TAppBarFlags flags) { m_settings.flags = flags & kAllAppBarFlags; }
    bool AutoHide() const { return m_settings.autoHide; }
    void setAutoHide(bool on) { m_settings.autoHide = on; }
    bool AlwaysOnTop() const { return m_settings.alwaysOnTop; }
    void setAlwaysOnTop(bool on) { m_settings.alwaysOnTop = on; }
    bool SlideEffect() const { return m_settings.slideEffect; }
    void setSlideEffect(bool on) { m_settings.slideEffect = on; }
    int SlideTime() const { return m_settings.slideTime; }
    void setSlideTime(int milliseconds); // also the auto-hide timer's interval
    int HorzSizeInc() const { return m_settings.horzSizeInc; }
    void setHorzSizeInc(int pixels) { m_settings.horzSizeInc = pixels; }
    int VertSizeInc() const { return m_settings.vertSizeInc; }
    void setVertSizeInc(int pixels) { m_settings.vertSizeInc = pixels; }
    int VertDockSize() const { return m_settings.vertDockSize; }
    void setVertDockSize(int pixels) { m_settings.vertDockSize = pixels; }
    int HorzDockSize() const { return m_settings.horzDockSize; }
    void setHorzDockSize(int pixels) { m_settings.horzDockSize = pixels; }
    TRect FloatRect() const { return m_settings.floatRect; }
    void setFloatRect(const TRect& rect) { m_settings.floatRect = rect; }
    TAppBarTaskEntry TaskEntry() const { return m_settings.taskEntry; }
    void setTaskEntry(TAppBarTaskEntry entry) { m_settings.taskEntry = entry; }
    const TAppBarSettingsLocation& settingsLocation() const { return m_location; }
    void setSettingsLocation(TAppBarSettingsLocation location) { m_location = std::move(location); }

    // State that is not kept.
    TAppBarEdge MovingEdge() const { return m_movingEdge; }
    bool FullScreenAppOpen() const { return m_fullScreenAppOpen; }
    bool AutoHideVisible() const { return m_autoHideVisible; }
    QTimer* AutoHideTimer() const { return m_autoHideTimer; }

    // The bar's popup menu and its actions; the derived window connects exitAction.
    QMenu* appBarMenu() const { return m_mnuAppBar; }
    QAction* stayOnTopAction() const { return m_aAppStayOnTop; }
    QAction* autoHideAction() const { return m_aAutoHide; }
    QAction* exitAction() const { return m_aExit; }

    // Registers with the shell, loads the settings and docks at the top. Runs by itself when
    // the window is first shown (before it is mapped); later calls do nothing.
    void createAppBar();

    // The virtual operations, in their fixed order.
    virtual void StartUp();                                       // once, after the first paint
    virtual void ApplyEdgeStyle(bool proposed, TAppBarEdge edge); // caption only when floating
    virtual void WarnAutoHideTaken();
    virtual void FullScreenAppChanged(bool open);
    virtual void ShellPositionChanged();
    virtual void WindowArrange(bool beginning);
    virtual void Redock();
    virtual bool LoadBarSettings();
    virtual bool SaveBarSettings();

    // A drag as the window system reports one: it begins, the cursor moves (ctrl: Ctrl held)
    // and the window is proposed at a rectangle that the bar may reshape, and it ends.
    void enterSizeMove();
    TRect moving(QPoint cursor, bool ctrl, TRect proposed);
    TRect sizing(TSizingSide side, TRect proposed) const;
    void exitSizeMove();
    // What a point of the screen is to the bar with the primary button down or up.
    THitTest hitTest(QPoint globalPoint, bool primaryButtonDown) const;
    // Slides an auto-hide bar in (show) or out.
    void ShowAutoHideBar(bool show);
    // The window's rectangle in screen pixels: where its frame begins (a floating bar has one),
    // and the size of what it shows.
    TRect windowRect() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quintptr ShellBarMessage(TAppBarMessage message, TAppBarEdge edge, TRect* rect, qintptr lParam);
    TRect QueryDockRect(TAppBarEdge edge, TRect rect);
    bool PlaceForAutoHide(bool show, TRect& rect) const;
    void SlideTo(const TRect& target);
    TAppBarEdge FindAutoHideEdge();
    TAppBarEdge ProposedEdge(QPoint point, bool ctrl) const;
    void setWindowRect(const TRect& rect);
    TRect floatingRect() const;
    void applyTrackLimits();
    void autoHideTimerTick();
    void shellNotification(TAppBarNotification notification, qintptr lParam);
    void createMenu();

    std::shared_ptr<IAppBarShell> m_shell;
    TBarSettings m_settings;
    TAppBarSettingsLocation m_location;
    TAppBarEdge m_movingEdge = abeUnknown;
    bool m_fullScreenAppOpen = false;
    bool m_autoHideVisible = false;
    bool m_created = false;
    bool m_registered = false;
    bool m_startedUp = false;
    bool m_watchingPaint = false;
    bool m_placeWhenExposed = false;
    int m_framed = -1; // unknown until the first style is applied
    QTimer* m_autoHideTimer = nullptr;
    QMenu* m_mnuAppBar = nullptr;
    QAction* m_aAppStayOnTop = nullptr;
    QAction* m_aAutoHide = nullptr;
    QAction* m_aExit = nullptr;
    InformationBox m_informationBox;

    // The mouse drag in progress.
    enum class Drag { None, Move, Size };
    Drag m_drag = Drag::None;
    TSizingSide m_sizingSide = WMSZ_RIGHT;
    QPoint m_lastCursor;
    QPoint m_dragStartCursor;
    TRect m_dragStartRect;
};

} // namespace kv

#include "FKVCustomForm.h"

#include "common/Exceptions.h"
#include "ui/layout/FrameExtentsWatcher.h"
#include "ui/layout/WindowLayout.h"
#include "ui/layout/WorkAreaSnap.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>

namespace kv {

namespace {

constexpr int kDesignedWidth = 433;
constexpr int kDesignedHeight = 428;
constexpr int kFontPixelSize = 9;

TfrmKVCustomBaseForm::WorkAreaProvider g_workAreaProvider;

} // namespace

TfrmKVCustomBaseForm::TfrmKVCustomBaseForm(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 255, 202));
    setPalette(colours);
    QFont designed(QStringLiteral("Verdana"));
    designed.setPixelSize(kFontPixelSize);
    setFont(designed);
    resize(kDesignedWidth, kDesignedHeight);
    setAccessibleName(windowTitle());
    m_frameWatcher = std::make_unique<FrameExtentsWatcher>(*this, [this] { followFrame(); });
}

TfrmKVCustomBaseForm::~TfrmKVCustomBaseForm() = default;

void TfrmKVCustomBaseForm::setWorkAreaProvider(WorkAreaProvider provider) {
    g_workAreaProvider = std::move(provider);
}

QRect TfrmKVCustomBaseForm::workArea() {
    if (g_workAreaProvider) {
        return g_workAreaProvider();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

bool TfrmKVCustomBaseForm::systemCommand(int code) {
    switch (code) {
    case kSysCommandSystemViewer:
        showSystemViewer();
        return true;
    case kSysCommandProfileManager:
        showProfileManager();
        return true;
    default:
        return false;
    }
}

bool TfrmKVCustomBaseForm::dispatchSystemCommand(const QString& objectName, int code) {
    if (objectName.isEmpty()) {
        return false;
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* form = qobject_cast<TfrmKVCustomBaseForm*>(widget);
        if (form != nullptr && form->objectName() == objectName) {
            // The command may run a modal loop that creates or deletes forms: no more looking.
            return form->systemCommand(code);
        }
    }
    return false;
}

bool TfrmKVCustomBaseForm::dispatchSystemCommandText(const QString& command) {
    const QStringList words = command.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.size() != 3 ||
        words[0].compare(QLatin1String("syscommand"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    bool isNumber = false;
    const int code = words[2].toInt(&isNumber);
    return isNumber && dispatchSystemCommand(words[1], code);
}

void TfrmKVCustomBaseForm::showSystemViewer() {
    if (m_host != nullptr && m_host->showSystemViewer) {
        m_host->showSystemViewer();
        return;
    }
    runDialog(m_host != nullptr ? m_host->systemViewerFactory : DialogFactory(),
              QStringLiteral("system viewer"), QStringLiteral("System viewer"));
}

void TfrmKVCustomBaseForm::showProfileManager() {
    runDialog(m_host != nullptr ? m_host->profileManagerFactory : DialogFactory(),
              QStringLiteral("Profile Manager"), QString());
}

void TfrmKVCustomBaseForm::runDialog(const DialogFactory& registered, const QString& what,
                                     const QString& caption) {
    // A copy: the dialog's own event loop may register another factory meanwhile.
    const DialogFactory factory = registered;
    std::unique_ptr<QDialog> made = factory ? factory(*this) : nullptr;
    if (!made) {
        throw ENotAvailable(
            QStringLiteral("The %1 is not available in this version of the agent.").arg(what));
    }
    // Parented to the form, so that it dies with the form should the form go while it runs.
    const QPointer<QDialog> dialog = made.release();
    if (dialog->parentWidget() != this) {
        dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
    }
    if (!caption.isEmpty()) {
        dialog->setWindowTitle(caption);
        dialog->setAccessibleName(caption);
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->exec();
    delete dialog.data();
}

void TfrmKVCustomBaseForm::forceRepaint() {
    repaint();
    if (m_painted) {
        runFirstPaintHook();
    }
    QCoreApplication::processEvents();
}

void TfrmKVCustomBaseForm::saveProfile(const QString& fileName) {
    saveGUIProfileFile(fileName, captureWindowLayout(*this));
}

void TfrmKVCustomBaseForm::applyProfile(const QString& fileName) {
    // Read and checked whole before the window changes at all.
    const TGUIProfileLayout layout = loadGUIProfileFile(fileName);
    try {
        applyWindowLayout(*this, layout);
    } catch (const EGUIProfileError& e) {
        throw EGUIProfileError(QStringLiteral("The GUI profile \"%1\" cannot be applied to this "
                                              "window: %2.")
                                   .arg(fileName, e.message()));
    }
}

void TfrmKVCustomBaseForm::afterFirstPaint() {
    QCoreApplication::processEvents();
}

void TfrmKVCustomBaseForm::formClose() {}

void TfrmKVCustomBaseForm::runFirstPaintHook() {
    if (!m_firstPaint) {
        return;
    }
    // Cleared first: the hook lets events run, and with them further paints.
    m_firstPaint = false;
    afterFirstPaint();
}

void TfrmKVCustomBaseForm::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    followFrame();
    if (!m_painted) {
        m_painted = true;
        // Not from inside the paint: the hook lets events run, which may paint again.
        QMetaObject::invokeMethod(
            this, [this] { runFirstPaintHook(); }, Qt::QueuedConnection);
    }
}

void TfrmKVCustomBaseForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keepInWorkArea();
}

void TfrmKVCustomBaseForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepInWorkArea();
}

void TfrmKVCustomBaseForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        formClose();
    }
}

void TfrmKVCustomBaseForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followFrame();
}

void TfrmKVCustomBaseForm::followFrame() {
    // The window manager says how large its frame is only once it has framed the window, and
    // no event tells of it: a title bar that appears later must not end up under the bar.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    if (margins != m_frameMargins) {
        m_frameMargins = margins;
        keepInWorkArea();
    }
}

void TfrmKVCustomBaseForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        followFrame();
    }
    if (event->type() == QEvent::WindowTitleChange) {
        // Screen readers and desktop automation find windows by their caption.
        setAccessibleName(windowTitle());
    }
}

void TfrmKVCustomBaseForm::keepInWorkArea() {
    // Qt tells of a move only once it is done: the form moves itself again, and the move that
    // causes is already in place. Maximised and minimised windows are the window manager's.
    if (m_snapping || !isWindow() ||
        (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        return;
    }
    const QRect area = workArea();
    if (area.isEmpty()) {
        return;
    }
    // The whole window, border and all, as the user sees it.
    const QRect frame = frameGeometry();
    const QRect snapped = kv::snapToWorkArea(area, frame);
    if (snapped.topLeft() != frame.topLeft()) {
        const QScopedValueRollback guard(m_snapping, true);
        move(snapped.topLeft());
    }
}

} // namespace kv

#include "FKVCustomForm.h"

#include "common/Exceptions.h"
#include "ui/WorkAreaSnap.h"
#include "ui/tools/FRunningProcesses.h"
#include "ui/tools/WindowLayout.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>

#include <algorithm>
#include <vector>

namespace kv {

namespace {

constexpr int kDesignedWidth = 433;
constexpr int kDesignedHeight = 428;
constexpr int kFontPixelSize = 9;

// All live base forms, oldest first: system commands from other programs find them by name.
// Touched on the main thread only, like every window.
std::vector<TfrmKVCustomBaseForm*> g_forms;

TfrmKVCustomBaseForm::WorkAreaProvider g_workAreaProvider;
TfrmKVCustomBaseForm::DialogFactory g_systemViewerFactory;
TfrmKVCustomBaseForm::WindowShower g_systemViewerShower;
TfrmKVCustomBaseForm::DialogFactory g_profileManagerFactory;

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
    g_forms.push_back(this);
}

TfrmKVCustomBaseForm::~TfrmKVCustomBaseForm() {
    g_forms.erase(std::remove(g_forms.begin(), g_forms.end(), this), g_forms.end());
}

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

void TfrmKVCustomBaseForm::setSystemViewerFactory(DialogFactory factory) {
    g_systemViewerFactory = std::move(factory);
}

void TfrmKVCustomBaseForm::setSystemViewerShower(WindowShower shower) {
    g_systemViewerShower = std::move(shower);
}

void TfrmKVCustomBaseForm::setProfileManagerFactory(DialogFactory factory) {
    g_profileManagerFactory = std::move(factory);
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
    for (TfrmKVCustomBaseForm* form : g_forms) {
        if (form->objectName() == objectName) {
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
    if (const WindowShower shower = g_systemViewerShower) {
        shower();
        return;
    }
    runDialog(g_systemViewerFactory, QStringLiteral("system viewer"),
              QStringLiteral("System viewer"));
}

void TfrmKVCustomBaseForm::showProfileManager() {
    runDialog(g_profileManagerFactory, QStringLiteral("Profile Manager"), QString());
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

void TfrmKVCustomBaseForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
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

void installToolWindowFactories() {
    TfrmKVCustomBaseForm::setSystemViewerShower([] { showRunningProcesses(); });
    TfrmKVCustomBaseForm::setProfileManagerFactory([](TfrmKVCustomBaseForm& owner) {
        auto manager = std::make_unique<TfrmProfileMgr>(&owner);
        manager->Target = &owner;
        return std::unique_ptr<QDialog>(std::move(manager));
    });
}

} // namespace kv

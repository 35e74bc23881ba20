#include "FProgressBar.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <limits>

namespace kv {

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 65;
constexpr int kMargin = 8;

} // namespace

TfrmPROGRESSBAR::TfrmPROGRESSBAR(const QString& packageName, qint64 maximum, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_packageName(packageName), m_maximum(std::max<qint64>(maximum, 0)),
      lblAPPLET(new QLabel(this)), progress(new QProgressBar(this)) {
    setObjectName(QStringLiteral("frmPROGRESSBAR"));
    setFixedSize(kClientWidth, kClientHeight);
    setCaption(QStringLiteral("Progress"));

    // A package name is a file name, never markup.
    const QString text = QStringLiteral("Downloading : %1").arg(packageName);
    lblAPPLET->setObjectName(QStringLiteral("lblAPPLET"));
    lblAPPLET->setTextFormat(Qt::PlainText);
    lblAPPLET->setAccessibleName(text);
    // As wide as the text needs, up to the window's edge; longer names lose their middle.
    const int room = kClientWidth - 2 * kMargin;
    lblAPPLET->setText(text);
    if (lblAPPLET->sizeHint().width() > room) {
        const int textRoom = room - (lblAPPLET->sizeHint().width() -
                                     lblAPPLET->fontMetrics().horizontalAdvance(text));
        lblAPPLET->setText(lblAPPLET->fontMetrics().elidedText(text, Qt::ElideMiddle, textRoom));
        lblAPPLET->setToolTip(text);
    }
    lblAPPLET->setGeometry(kMargin, kMargin, std::clamp(lblAPPLET->sizeHint().width(), 88, room),
                           std::max(17, lblAPPLET->sizeHint().height()));

    progress->setObjectName(QStringLiteral("progress"));
    progress->setAccessibleName(QStringLiteral("Download progress"));
    progress->setGeometry(kMargin, 32, 393, 21);
    progress->setTextVisible(false);
    progress->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid rgb(160,160,160); background: white; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 white, stop:1 rgb(240,222,159)); }"));
    // The bar counts in int: larger packages are counted in larger units.
    constexpr qint64 kLargest = std::numeric_limits<int>::max();
    m_divisor = m_maximum / kLargest + 1;
    // A maximum of 0 (size unknown) makes the bar a busy indicator.
    progress->setRange(0, static_cast<int>(m_maximum / m_divisor));
    progress->setValue(0);

    centreOnScreen();
}

void TfrmPROGRESSBAR::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Now the border is known: the whole window goes to the middle, border and all.
    if (!event->spontaneous()) {
        centreOnScreen();
    }
}

void TfrmPROGRESSBAR::centreOnScreen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = frameGeometry();
        area.moveCenter(screen->geometry().center());
        move(area.topLeft());
    }
}

void TfrmPROGRESSBAR::setPosition(qint64 position) {
    m_position = position;
    const qint64 units = std::clamp<qint64>(position, 0, m_maximum) / m_divisor;
    progress->setValue(static_cast<int>(units));
    setCaption(QStringLiteral("Fetched %1 of %2 bytes").arg(position).arg(m_maximum));
}

void TfrmPROGRESSBAR::setCaption(const QString& caption) {
    setWindowTitle(caption);
    setAccessibleName(caption);
}

TDownloadProgress::~TDownloadProgress() {
    close();
}

void TDownloadProgress::show(const QString& packageName, qint64 maximum) {
    close();
    m_window = new TfrmPROGRESSBAR(packageName, maximum);
    m_window->show();
}

void TDownloadProgress::update(qint64 position) {
    if (m_window.isNull()) {
        return;
    }
    m_window->setPosition(position);
    // The download holds the main thread: let the window repaint meanwhile. The command that
    // runs the download keeps user input out (see CommandGate).
    QCoreApplication::processEvents();
}

void TDownloadProgress::close() {
    delete m_window.data();
    m_window = nullptr;
}

} // namespace kv

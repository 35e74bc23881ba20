/*
 * Gives dialogs a common font and background, centres windows on a screen and paints the logo at a
 * requested size. The three functions keep no state between calls. The logo's measures derive from
 * the width and height passed in, so one routine serves both a square emblem and a wide banner.
 */
#include "KorvanLook.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

namespace kv {

// Child widgets inherit the font, so call this before copying the dialog's font for a variation.
void applyKorvanLook(QWidget& dialog) {
    dialog.setFont(QFont(QStringLiteral("Verdana"), 8));
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0)); // silver
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
}

void centreOnScreen(QWidget& window) {
    // A window not yet shown may still have a provisional size, and centring needs the final one.
    window.adjustSize();
    const QWidget* parent = window.parentWidget();
    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    // An area of 1920 by 1040 at the origin and a frame of 400 by 200 give a top left corner of
    // 760, 420.
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

QPixmap korvanLogo(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    // A navy disc with a stylised "K" and the product name beside it.
    const qreal side = qMin(width, height) - 2;
    const QRectF disc(1, (height - side) / 2.0, side, side);
    QLinearGradient shade(disc.topLeft(), disc.bottomRight());
    shade.setColorAt(0, QColor(0x1F, 0x4E, 0x9A));
    shade.setColorAt(1, QColor(0x0A, 0x1F, 0x4F));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(disc);

    QPainterPath k;
    // One tenth of the disc's side; the letter is laid out in these units and so scales with the
    // logo.
    const qreal u = side / 10.0;
    const QPointF o = disc.topLeft();
    k.addRect(QRectF(o.x() + 3 * u, o.y() + 2.5 * u, 1.2 * u, 5 * u));
    QPolygonF arms;
    arms << QPointF(o.x() + 4.2 * u, o.y() + 5 * u) << QPointF(o.x() + 6.8 * u, o.y() + 2.5 * u)
         << QPointF(o.x() + 7.6 * u, o.y() + 3.2 * u) << QPointF(o.x() + 5.3 * u, o.y() + 5 * u)
         << QPointF(o.x() + 7.6 * u, o.y() + 6.8 * u) << QPointF(o.x() + 6.8 * u, o.y() + 7.5 * u);
    k.addPolygon(arms);
    painter.setBrush(QColor(0xF2, 0xA9, 0x00));
    painter.drawPath(k);

    // At 240 by 64 the name is drawn 21 pixels high, starting at x = 70; at 64 by 64 it is left
    // out.
    if (width > height * 2) {
        QFont font(QStringLiteral("Verdana"));
        font.setBold(true);
        font.setPixelSize(qMax(8, height / 3));
        painter.setFont(font);
        painter.setPen(QColor(0x0A, 0x1F, 0x4F));
        painter.drawText(QRectF(side + 8, 0, width - side - 8, height),
                         Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("KORVAN"));
    }
    return pixmap;
}

} // namespace kv

/*
 * Paints the logo with QPainter onto a transparent pixmap, so no image file is needed.
 */
#include "ui/AgentLogo.h"

#include <QPainter>
#include <QPainterPath>

namespace kv {

QPixmap agentLogo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one-pixel outline is not cut off: 24x20 gives a box of
    // 23x19.
    const QRectF box(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    const qreal radius = qMin(size.width(), size.height()) / 5.0;
    painter.setPen(QPen(QColor(0x1B, 0x4D, 0x2A), 1));
    painter.setBrush(QColor(0x2E, 0x7D, 0x32));
    painter.drawRoundedRect(box, radius, radius);
    QFont font(QStringLiteral("Verdana"));
    font.setBold(true);
    // Height 20 gives a 14 pixel letter.
    font.setPixelSize(qMax(6, int(size.height() * 0.7)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("K"));
    return pixmap;
}

} // namespace kv

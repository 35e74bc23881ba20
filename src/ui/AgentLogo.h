#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>

namespace kv {

// The size the bar shows the logo at.
inline constexpr QSize kBarLogoSize(24, 20);

// The product's logo, drawn at size: a rounded green square with a white "K".
QPixmap agentLogo(QSize size);
// The same on an image, which any thread may draw.
QImage agentLogoImage(QSize size);

} // namespace kv

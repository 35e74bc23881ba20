#pragma once

#include <QPixmap>
#include <QSize>

namespace kv {

// The product's logo, drawn at size: a rounded green square with a white "K".
QPixmap agentLogo(QSize size);

} // namespace kv

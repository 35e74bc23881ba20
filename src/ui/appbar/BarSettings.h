#pragma once

#include "ui/appbar/AppBarGeometry.h"

#include <QByteArray>
#include <QSize>

namespace kv {

// The bar's size, edge preferences and behaviour flags, kept between runs as one 84-byte
// little-endian block.
struct TBarSettings {
    quint32 recordSize = 84;
    TAppBarEdge edge = abeFloat;
    TAppBarFlags flags = kAllAppBarFlags;
    bool autoHide = false;
    bool alwaysOnTop = true;
    bool slideEffect = true;
    qint32 slideTime = 400;   // milliseconds
    qint32 horzSizeInc = 1;   // pixels
    qint32 vertSizeInc = 1;   // pixels
    qint32 vertDockSize = 32; // width docked left or right
    qint32 horzDockSize = 32; // height docked top or bottom
    TRect floatRect;          // the floating rectangle in screen pixels
    qint32 minWidth = 0, minHeight = 0;
    qint32 maxWidth = 0, maxHeight = 0;
    qint32 minVertDockSize = 0, minHorzDockSize = 0;
    qint32 maxVertDockSize = 0, maxHorzDockSize = 0;
    TAppBarTaskEntry taskEntry = abtFloatDependent;

    bool operator==(const TBarSettings&) const = default;
};

// The block's size in bytes.
inline constexpr int kBarSettingsSize = 84;

// The settings of a new window on a screen of the given size.
TBarSettings DefaultBarSettings(QSize screen);

// The 84-byte block of settings.
QByteArray EncodeBarSettings(const TBarSettings& settings);

// Reads a stored block over settings; false, leaving settings as they were, unless block is
// exactly 84 bytes. An enumeration byte outside its range (edge, task entry) keeps the value
// in force, flag bits beyond the five defined are dropped and a Boolean is true when not 0. A
// slide time outside 0 to 10000 ms keeps the one in force, since the slide waits on it; sizes
// are bounded to 0..65535 and floating coordinates to -65535..65535.
bool DecodeBarSettings(const QByteArray& block, TBarSettings& settings);

} // namespace kv

/*
 * Turns the bar's settings into a fixed-size little-endian block and back, field by field at fixed
 * offsets, so neither struct layout nor host byte order matters. Encoding writes values as they
 * stand, while decoding bounds or rejects those out of range. The two functions must agree on
 * every offset, so a field moved in one has to move in the other.
 */
#include "ui/appbar/BarSettings.h"

#include <QtEndian>

namespace kv {

// Floating may fill the screen and docking half of it: 1024 x 768 gives dock limits of 512 and
// 384. The other fields keep their initializers.
TBarSettings DefaultBarSettings(QSize screen) {
    TBarSettings s;
    s.maxWidth = screen.width();
    s.maxHeight = screen.height();
    s.maxVertDockSize = screen.width() / 2;
    s.maxHorzDockSize = screen.height() / 2;
    return s;
}

namespace {

// Nothing checks the offset, so the caller must leave four bytes from it inside the block.
void putInt(QByteArray& block, int offset, qint32 value) {
    qToLittleEndian<qint32>(value, block.data() + offset);
}

qint32 getInt(const QByteArray& block, int offset) {
    return qFromLittleEndian<qint32>(block.constData() + offset);
}

quint8 getByte(const QByteArray& block, int offset) {
    // The cast matters where char is signed: a stored 0xff must read as 255, not -1, for the range
    // tests to reject it.
    return quint8(block.at(offset));
}

// Sizes and coordinates past any screen are garbage; bounding them keeps the size and slide
// arithmetic far from overflow.
constexpr qint32 kMaxPixels = 65535;
constexpr qint32 kMaxSlideTime = 10000;

// A stored -5 reads as 0 and 70000 as 65535.
qint32 getSize(const QByteArray& block, int offset) {
    return qBound<qint32>(0, getInt(block, offset), kMaxPixels);
}

qint32 getCoordinate(const QByteArray& block, int offset) {
    return qBound<qint32>(-kMaxPixels, getInt(block, offset), kMaxPixels);
}

} // namespace

QByteArray EncodeBarSettings(const TBarSettings& s) {
    // Zero-filled, so the gaps at bytes 9 to 11 and 81 to 83 have a fixed content.
    QByteArray block(kBarSettingsSize, '\0');
    qToLittleEndian<quint32>(s.recordSize, block.data());
    block[4] = char(s.edge);
    block[5] = char(s.flags);
    block[6] = char(s.autoHide ? 1 : 0);
    block[7] = char(s.alwaysOnTop ? 1 : 0);
    block[8] = char(s.slideEffect ? 1 : 0);
    putInt(block, 12, s.slideTime);
    putInt(block, 16, s.horzSizeInc);
    putInt(block, 20, s.vertSizeInc);
    putInt(block, 24, s.vertDockSize);
    putInt(block, 28, s.horzDockSize);
    putInt(block, 32, s.floatRect.left);
    putInt(block, 36, s.floatRect.top);
    putInt(block, 40, s.floatRect.right);
    putInt(block, 44, s.floatRect.bottom);
    putInt(block, 48, s.minWidth);
    putInt(block, 52, s.minHeight);
    putInt(block, 56, s.maxWidth);
    putInt(block, 60, s.maxHeight);
    putInt(block, 64, s.minVertDockSize);
    putInt(block, 68, s.minHorzDockSize);
    putInt(block, 72, s.maxVertDockSize);
    putInt(block, 76, s.maxHorzDockSize);
    block[80] = char(s.taskEntry);
    return block;
}

bool DecodeBarSettings(const QByteArray& block, TBarSettings& settings) {
    if (block.size() != kBarSettingsSize) {
        return false;
    }
    // Starting from a copy lets a rejected field keep its present value.
    TBarSettings s = settings;
    s.recordSize = qFromLittleEndian<quint32>(block.constData());
    if (getByte(block, 4) <= abeFloat) {
        s.edge = TAppBarEdge(getByte(block, 4));
    }
    s.flags = TAppBarFlags(getByte(block, 5) & kAllAppBarFlags);
    s.autoHide = getByte(block, 6) != 0;
    s.alwaysOnTop = getByte(block, 7) != 0;
    s.slideEffect = getByte(block, 8) != 0;
    if (getInt(block, 12) >= 0 && getInt(block, 12) <= kMaxSlideTime) {
        s.slideTime = getInt(block, 12);
    }
    s.horzSizeInc = getSize(block, 16);
    s.vertSizeInc = getSize(block, 20);
    s.vertDockSize = getSize(block, 24);
    s.horzDockSize = getSize(block, 28);
    s.floatRect = {getCoordinate(block, 32), getCoordinate(block, 36), getCoordinate(block, 40),
                   getCoordinate(block, 44)};
    s.minWidth = getSize(block, 48);
    s.minHeight = getSize(block, 52);
    s.maxWidth = getSize(block, 56);
    s.maxHeight = getSize(block, 60);
    s.minVertDockSize = getSize(block, 64);
    s.minHorzDockSize = getSize(block, 68);
    s.maxVertDockSize = getSize(block, 72);
    s.maxHorzDockSize = getSize(block, 76);
    if (getByte(block, 80) <= abtFloatDependent) {
        s.taskEntry = TAppBarTaskEntry(getByte(block, 80));
    }
    settings = s;
    return true;
}

} // namespace kv

/*
 * Keeps article pictures in the store and finds them by article number or picture code; beside
 * that it draws and shrinks 24-bit BMPs in memory. Both drawing functions start from
 * emptyBitmap(), which writes the headers and leaves zeroed pixels to be filled in row by row.
 * Scaling first has bitmapLayout() check the source headers, and the pixel loops rely on that
 * check for their bounds. Results are stored bottom-up, while sources may run either way.
 */
#include "CatalogueImages.h"

#include "server/PlatformStore.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>

namespace kv::platform {

namespace {

constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kMaxSide = 16384;

// BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes of pixels, and (15 +
// 3) & ~3 gives 16.
int rowBytes(int width) {
    return (width * 3 + 3) & ~3;
}

// BMP numbers are little-endian whatever the machine, hence these helpers. They check no bounds;
// the caller must make sure that the bytes exist.
void put16(QByteArray& b, int at, quint16 v) {
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray& b, int at, quint32 v) {
    qToLittleEndian(v, b.data() + at);
}
quint32 get32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 get16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// An empty bottom-up 24-bit BMP of width x height.
QByteArray emptyBitmap(int width, int height) {
    // Callers keep both sides within kMaxSide, so this fits an int: 16384 * 3 * 16384 is
    // 805306368.
    const int data = rowBytes(width) * height;
    QByteArray b(kFileHeader + kInfoHeader + data, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, quint32(b.size()));
    put32(b, 10, kFileHeader + kInfoHeader);
    put32(b, 14, kInfoHeader);
    put32(b, 18, quint32(width));
    put32(b, 22, quint32(height));
    put16(b, 26, 1);
    put16(b, 28, 24);
    put32(b, 34, quint32(data));
    put32(b, 38, 2835); // 72 dpi
    put32(b, 42, 2835);
    return b;
}

// The layout of a 24-bit uncompressed BMP, when picture is one.
struct BitmapLayout {
    int width = 0;
    int height = 0; // rows
    bool topDown = false;
    int offset = 0;
};

// Gives the layout only if all rows lie inside the data. The size test stands first because the
// header reads after it use fixed offsets.
std::optional<BitmapLayout> bitmapLayout(const QByteArray& p) {
    if (p.size() < kFileHeader + kInfoHeader || !p.startsWith("BM") ||
        get32(p, 14) < quint32(kInfoHeader) || get16(p, 28) != 24 || get32(p, 30) != 0) {
        return std::nullopt;
    }
    BitmapLayout l;
    l.width = qint32(get32(p, 18));
    const qint32 height = qint32(get32(p, 22));
    l.topDown = height < 0;
    // A negative height means top-down rows. It is negated in 64 bits because the lowest 32-bit
    // value has no positive counterpart; anything too tall becomes kMaxSide + 1, which the range
    // check below turns down.
    l.height = height < 0 ? -qint64(height) > kMaxSide ? kMaxSide + 1 : -height : height;
    l.offset = int(get32(p, 10));
    // The order matters: width and height are limited before rowBytes() multiplies. An offset too
    // large for an int has turned negative and fails the lower bound, and the end of the pixels is
    // computed in 64 bits.
    if (l.width <= 0 || l.width > kMaxSide || l.height <= 0 || l.height > kMaxSide ||
        l.offset < kFileHeader + kInfoHeader ||
        qint64(l.offset) + qint64(rowBytes(l.width)) * l.height > p.size()) {
        return std::nullopt;
    }
    return l;
}

} // namespace

void CatalogueImages::store(const QString& articleNo, int imageNr, const QByteArray& picture) {
    // The article number may have up to 64 characters.
    if (articleNo.isEmpty() || articleNo.size() > 64 || picture.isEmpty() ||
        picture.size() > kMaxImageBytes) {
        throw EPlatformStoreError(
            QStringLiteral("A picture of %1 bytes for the article \"%2\" cannot be kept")
                .arg(picture.size())
                .arg(articleNo));
    }
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement(db, "INSERT OR REPLACE INTO article_images (article_no, image_nr, image) "
                            "VALUES (?, ?, ?)")
            .bind(articleNo)
            .bind(imageNr)
            .bind(picture)
            .run();
    });
}

std::optional<QByteArray> CatalogueImages::find(const QString& key, int imageNr) const {
    std::optional<QByteArray> found;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement exact(
            db, "SELECT image FROM article_images WHERE article_no = ? AND image_nr = ?");
        exact.bind(key).bind(imageNr);
        if (exact.step()) {
            found = exact.blob(0);
            // Leaves only the lambda; the exact match wins and the code is not tried.
            return;
        }
        // substr counts from 1, so "TUL-RED-10" has the code "-RED". This is also reached when the
        // article exists but lacks this picture number. A key longer than four characters cannot
        // match here.
        SqliteStatement byCode(db, "SELECT image FROM article_images WHERE substr(article_no, "
                                   "4, 4) = ? AND image_nr = ? ORDER BY article_no LIMIT 1");
        byCode.bind(key).bind(imageNr);
        if (byCode.step()) {
            found = byCode.blob(0);
        }
    });
    return found;
}

QByteArray demoPicture(const QString& text, int width, int height) {
    width = std::clamp(width, 1, kMaxSide);
    height = std::clamp(height, 1, kMaxSide);
    // The hash only picks a colour: the same text gives the same picture each time.
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
    QByteArray b = emptyBitmap(width, height);
    const int stride = rowBytes(width);
    for (int y = 0; y < height; ++y) {
        char* row = b.data() + kFileHeader + kInfoHeader + qsizetype(y) * stride;
        // The middle third: rows 80 to 159 of 240.
        const bool band = y >= height / 3 && y < 2 * height / 3;
        for (int x = 0; x < width; ++x) {
            // The band has the complementary colour. The cast keeps the low byte, so this holds
            // where char is signed too: byte 200 reads as -56, 255 + 56 is 311, and its low byte
            // is 55.
            row[x * 3] = band ? char(255 - hash[0]) : hash[0];
            row[x * 3 + 1] = band ? char(255 - hash[1]) : hash[1];
            row[x * 3 + 2] = band ? char(255 - hash[2]) : hash[2];
        }
    }
    return b;
}

QByteArray scaledPicture(const QByteArray& picture, int maxSize) {
    const std::optional<BitmapLayout> l = bitmapLayout(picture);
    if (!l || maxSize <= 0 || (l->width <= maxSize && l->height <= maxSize)) {
        return picture;
    }
    // The longer side sets the factor: 320 x 240 with maxSize 100 gives 0.3125 and so 100 x 75.
    // The lower limit of 1 keeps a very thin picture from losing a side altogether.
    const double factor = double(maxSize) / std::max(l->width, l->height);
    const int width = std::max(1, int(l->width * factor));
    const int height = std::max(1, int(l->height * factor));
    QByteArray out = emptyBitmap(width, height);
    const int inStride = rowBytes(l->width);
    const int outStride = rowBytes(width);
    for (int y = 0; y < height; ++y) {
        // Rows are kept bottom-up in the result; a top-down source is read the other way.
        const int sy = std::min(l->height - 1, int(qint64(y) * l->height / height));
        // For a top-down source of 240 rows, result row 0 is the bottom one and reads source row
        // 239.
        const int sourceRow = l->topDown ? l->height - 1 - sy : sy;
        const char* in = picture.constData() + l->offset + qsizetype(sourceRow) * inStride;
        char* row = out.data() + kFileHeader + kInfoHeader + qsizetype(y) * outStride;
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(l->width - 1, int(qint64(x) * l->width / width));
            // Both sides use three bytes a pixel in the same order, so they are copied as they
            // are.
            std::copy_n(in + sx * 3, 3, row + x * 3);
        }
    }
    return out;
}

} // namespace kv::platform

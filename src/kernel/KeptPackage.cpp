/*
 * Keeps a small text record beside a package file, holding a URL and the package's etag and
 * last-modified values. Formatting and parsing share one validity check, so a record is held to
 * the same rules in both directions. Reading treats a missing, damaged or mismatched record as no
 * record, while failures to write or delete one are thrown as EFCreateError.
 */
#include "KeptPackage.h"

#include "common/HttpValidators.h"
#include "os/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kv {

namespace {

const QByteArray kFirstLine = "kvebizcc-kept-package 1";
// Far above any real record; a larger file is not one.
constexpr qint64 kMaxRecordSize = 4096;
constexpr qsizetype kMaxUrlSize = 2048;

// Rejects spaces and line breaks too, so a URL that passes cannot spill into another line of the
// record. Bytes from 0x80 up fail whether char is signed (negative, below 0x21) or unsigned (above
// 0x7E).
bool isPrintableAscii(const QByteArray& text) {
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool isValidRecord(const QByteArray& url, const net::Validators& v) {
    return !url.isEmpty() && url.size() <= kMaxUrlSize && isPrintableAscii(url) && !v.isEmpty() &&
           (v.etag.isEmpty() || isEntityTag(v.etag)) &&
           (v.lastModified.isEmpty() || parseHttpDate(v.lastModified).has_value());
}

// The value of line after "<key> "; none when line is not that key's line.
std::optional<QByteArray> valueOf(const QByteArray& line, const QByteArray& key) {
    // The space is required even before an empty value: "etag " yields an empty value, "etag"
    // none.
    if (!line.startsWith(key + ' ')) {
        return std::nullopt;
    }
    return line.mid(key.size() + 1);
}

} // namespace

QString keptPackageRecordPath(const QString& packagePath) {
    return packagePath + QStringLiteral(".validators");
}

std::optional<QByteArray> formatKeptPackage(const KeptPackage& kept) {
    const QByteArray url = kept.url.toUtf8();
    if (!isValidRecord(url, kept.validators)) {
        return std::nullopt;
    }
    return kFirstLine + "\nurl " + url + "\netag " + kept.validators.etag + "\nlast-modified " +
           kept.validators.lastModified + '\n';
}

std::optional<KeptPackage> parseKeptPackage(const QByteArray& text) {
    if (text.size() > kMaxRecordSize || !text.endsWith('\n')) {
        return std::nullopt;
    }
    // The final newline is cut first, as split would otherwise return a fifth, empty element and
    // the count of 4 would fail.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() != 4 || lines[0] != kFirstLine) {
        return std::nullopt;
    }
    const std::optional<QByteArray> url = valueOf(lines[1], "url");
    const std::optional<QByteArray> etag = valueOf(lines[2], "etag");
    const std::optional<QByteArray> lastModified = valueOf(lines[3], "last-modified");
    if (!url || !etag || !lastModified || !isValidRecord(*url, {*etag, *lastModified})) {
        return std::nullopt;
    }
    return KeptPackage{QString::fromLatin1(*url), {*etag, *lastModified}};
}

std::optional<KeptPackage> readKeptPackage(const QString& packagePath, const QString& url) {
    const QFileInfo package(packagePath);
    QFile record(keptPackageRecordPath(packagePath));
    // isFile() follows symbolic links, so a link to a regular file has to be refused separately.
    if (!package.isFile() || package.isSymLink() || !record.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // One byte beyond the limit is requested so that an oversized file arrives as 4097 bytes and
    // is refused, not cut to 4096 and parsed.
    std::optional<KeptPackage> kept = parseKeptPackage(record.read(kMaxRecordSize + 1));
    if (!kept || kept->url != url) {
        return std::nullopt;
    }
    return kept;
}

void writeKeptPackage(const QString& packagePath, const KeptPackage& kept) {
    const std::optional<QByteArray> text = formatKeptPackage(kept);
    const QString path = keptPackageRecordPath(packagePath);
    if (!text) {
        // An earlier record must not stay behind to describe the package now in place.
        forgetKeptPackage(packagePath);
        return;
    }
    try {
        writeFileAtomically(path, *text, 0600);
    } catch (const EOSError& e) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, e.message()));
    }
}

void forgetKeptPackage(const QString& packagePath) {
    const QString path = keptPackageRecordPath(packagePath);
    // ENOENT counts as success, so forgetting a package without a record does nothing.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw EFCreateError(QStringLiteral("Cannot delete file \"%1\". %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

} // namespace kv

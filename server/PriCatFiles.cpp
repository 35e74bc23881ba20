#include "PriCatFiles.h"

#include "catalogue/KVPriCatRecords.h"
#include "server/PlatformStore.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace kv::platform {

namespace {

constexpr qsizetype kMaxHeaderField = 20;
constexpr int kChunk = 64 * 1024;

// Request text made safe for the header line: printable, no field separator, not too long.
QByteArray headerField(const QString& text) {
    QString result = text.left(kMaxHeaderField);
    for (QChar& c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u';') {
            c = u'?';
        }
    }
    return result.toUtf8();
}

// Article text made one line: a control character would break the fixed-width records.
QString oneLine(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'?';
        }
    }
    return result;
}

QString priceText(int cents) {
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 whole = std::abs(qint64(cents));
    return sign +
           QStringLiteral("%1.%2").arg(whole / 100).arg(whole % 100, 2, 10, QLatin1Char('0'));
}

// Deflates everything given into a zlib stream written to out.
class Deflater {
public:
    explicit Deflater(QSaveFile& out) : m_out(out) {
        if (deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw EPriCatFileError(QStringLiteral("The catalogue cannot be compressed"));
        }
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(const QByteArray& bytes) {
        m_pending += bytes;
        if (m_pending.size() >= kChunk) {
            run(Z_NO_FLUSH);
        }
    }
    void finish() { run(Z_FINISH); }

private:
    void run(int flush) {
        m_stream.next_in = reinterpret_cast<Bytef*>(m_pending.data());
        m_stream.avail_in = static_cast<uInt>(m_pending.size());
        char buffer[kChunk];
        int rc = Z_OK;
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            rc = deflate(&m_stream, flush);
            const qint64 produced = qint64(sizeof buffer) - m_stream.avail_out;
            if (rc == Z_STREAM_ERROR || m_out.write(buffer, produced) != produced) {
                throw EPriCatFileError(QStringLiteral("Cannot write the catalogue \"%1\": %2")
                                           .arg(m_out.fileName(), m_out.errorString()));
            }
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        m_pending.clear();
    }

    QSaveFile& m_out;
    z_stream m_stream{};
    QByteArray m_pending;
};

// Sets the time of the file at path, which the cache uses as its last use. A time that cannot
// be set only lets housekeeping take the entry for older than it is: it is built again if needed.
void setModified(const QString& path, const QDateTime& at) {
    const qint64 ms = at.toMSecsSinceEpoch();
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                               {ms / 1000, (ms % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Removes the file at path; throws EPriCatFileError when it stays.
void removeFile(const QString& path) {
    QFile file(path);
    if (!file.remove() && file.exists()) {
        throw EPriCatFileError(
            QStringLiteral("Cannot remove \"%1\": %2").arg(path, file.errorString()));
    }
}

QString randomToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

bool isIssuedFileName(const QString& file) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}\\.z$"));
    return form.match(file).hasMatch();
}

PriCatFiles::PriCatFiles(PlatformStore& store, QString folder)
    : m_store(store), m_folder(std::move(folder)) {}

void PriCatFiles::writeText(PlatformStore& store, const QString& custNo,
                            const std::function<void(const QByteArray&)>& sink) {
    // One record of each kind, reassigned per article: the catalogue never lives in memory.
    TKVPriCatInhouseFile file(store.now().date());
    file.MSG().setRecipient(QString::fromUtf8(headerField(custNo)));
    QByteArray chunk;
    chunk.reserve(kChunk + 1024);
    file.MSG().appendLine(chunk);
    file.MDT().appendLine(chunk);
    file.GRP().appendLine(chunk);
    TKVPriCatART art;
    int lineNumber = 0;
    store.forEachArticle([&](const Article& a) {
        art.setLineNbr(QString::number(++lineNumber));
        art.setEANCodeArticle(oneLine(a.ean));
        art.setArticleCodeSupplier(oneLine(a.articleNo));
        art.setArticleName(oneLine(a.description));
        art.setArticleDescription(oneLine(a.description));
        art.setShapeOfPacking(oneLine(a.unit));
        art.setSellingPrice(priceText(a.priceCents));
        art.appendLine(chunk);
        if (chunk.size() >= kChunk) {
            sink(chunk);
            chunk.clear();
        }
    });
    sink(chunk);
}

void PriCatFiles::build(const QString& custNo, const QString&, const QString& path) const {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        throw EPriCatFileError(
            QStringLiteral("Cannot create the catalogue \"%1\": %2").arg(path, out.errorString()));
    }
    Deflater deflater(out);
    writeText(m_store, custNo, [&](const QByteArray& bytes) { deflater.add(bytes); });
    deflater.finish();
    if (!out.commit()) {
        throw EPriCatFileError(
            QStringLiteral("Cannot write the catalogue \"%1\": %2").arg(path, out.errorString()));
    }
}

QString PriCatFiles::cachedCatalogueLocked(const QString& custNo, const QString& language) {
    // The name is the article revision and a hash: request text never becomes part of a path,
    // and the entries of earlier revisions are known by their name.
    const QByteArray revision = QByteArray::number(m_store.articlesRevision());
    const QByteArray key = custNo.toUtf8() + '\0' + language.toUtf8() + '\0' + revision;
    const QString cacheFolder = m_folder + QStringLiteral("/cache");
    const QString path =
        cacheFolder + u'/' + QString::fromLatin1(revision) + u'-' +
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex()) +
        QStringLiteral(".z");
    if (QFile::exists(path)) {
        // Its time says when it was last used, for housekeeping.
        setModified(path, m_store.now());
        return path;
    }
    if (!QDir().mkpath(cacheFolder)) {
        throw EPriCatFileError(QStringLiteral("Cannot create the folder \"%1\"").arg(cacheFolder));
    }
    build(custNo, language, path);
    setModified(path, m_store.now());
    return path;
}

QString PriCatFiles::issue(int userId, const QString& custNo, const QString& language) {
    const QString issuedFolder = m_folder + QStringLiteral("/issued");
    if (!QDir().mkpath(issuedFolder)) {
        throw EPriCatFileError(QStringLiteral("Cannot create the folder \"%1\"").arg(issuedFolder));
    }
    const QString file = randomToken() + QStringLiteral(".z");
    const QString path = issuedFolder + u'/' + file;
    {
        // The cache entry stays while it is linked: housekeeping waits for the same mutex.
        const std::lock_guard lock(m_cacheMutex);
        const QString catalogue = cachedCatalogueLocked(custNo, language);
        // A hard link costs nothing; a copy does where links are not possible.
        if (::link(QFile::encodeName(catalogue).constData(), QFile::encodeName(path).constData()) !=
                0 &&
            !QFile::copy(catalogue, path)) {
            throw EPriCatFileError(QStringLiteral("Cannot issue the catalogue \"%1\": %2")
                                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    const QString name =
        file + QStringLiteral("?lang=") +
        QString::fromLatin1(QUrl::toPercentEncoding(language.left(kMaxHeaderField)));
    m_store.addPriCatFile({name, file, userId, custNo, language, false});
    return name;
}

std::optional<QString> PriCatFiles::servedPath(const QString& file) const {
    if (!isIssuedFileName(file)) {
        return std::nullopt;
    }
    const std::optional<PriCatFileRecord> record = m_store.priCatFileStoredAs(file);
    if (!record || record->deleted) {
        return std::nullopt;
    }
    return m_folder + QStringLiteral("/issued/") + file;
}

void PriCatFiles::remove(const QString& name, int userId) {
    if (name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral(".."))) {
        throw EPriCatFileError(QStringLiteral("\"%1\" is not a catalogue file name").arg(name));
    }
    const std::optional<PriCatFileRecord> record = m_store.priCatFileNamed(name);
    if (!record || record->userId != userId || record->deleted || !isIssuedFileName(record->file)) {
        throw EPriCatFileError(QStringLiteral("There is no catalogue file \"%1\"").arg(name));
    }
    m_store.markPriCatFileDeleted(name);
    QFile::remove(m_folder + QStringLiteral("/issued/") + record->file);
}

int PriCatFiles::removeIssuedBefore(const QDateTime& cutoff, int limit) {
    const std::vector<PriCatFileRecord> expired = m_store.priCatFilesIssuedBefore(cutoff, limit);
    for (const PriCatFileRecord& record : expired) {
        // The file goes first, so that one that cannot be removed keeps its record and is tried
        // again; a record without its file is answered with 404.
        if (isIssuedFileName(record.file)) {
            removeFile(m_folder + QStringLiteral("/issued/") + record.file);
        }
        m_store.removePriCatFile(record.name);
    }
    return static_cast<int>(expired.size());
}

int PriCatFiles::removeStaleCache(const QDateTime& cutoff) {
    const std::lock_guard lock(m_cacheMutex);
    const QString current = QString::number(m_store.articlesRevision()) + u'-';
    int removed = 0;
    for (QDirIterator it(m_folder + QStringLiteral("/cache"), QDir::Files | QDir::Hidden);
         it.hasNext();) {
        const QString path = it.next();
        // Under the mutex no build is under way: anything but a current entry is left over.
        const bool currentEntry =
            it.fileName().startsWith(current) && it.fileName().endsWith(QStringLiteral(".z"));
        if (!currentEntry || it.fileInfo().lastModified() < cutoff) {
            removeFile(path);
            ++removed;
        }
    }
    return removed;
}

} // namespace kv::platform

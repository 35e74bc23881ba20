/*
 * Holds a request as raw byte lines and decodes a line only while looking up a value. Appending
 * changes the lines in memory; the file changes only when they are written back.
 */
#include "ProxyRequestFile.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "os/AtomicFile.h"
#include "os/ReadFile.h"

namespace kv {

ProxyRequestFile ProxyRequestFile::read(const QString& path) {
    return parse(readWholeFile(path, kMaxSize));
}

ProxyRequestFile ProxyRequestFile::parse(const QByteArray& content) {
    ProxyRequestFile request;
    request.m_lines = splitLineBytes(content);
    return request;
}

QString ProxyRequestFile::value(const QString& name) const {
    for (const QByteArray& bytes : m_lines) {
        // "=" is the same byte in UTF-8 and Latin-1, so a line that passes this check still
        // contains it once decoded and the search below finds it.
        if (!bytes.contains('=')) {
            continue;
        }
        const QString line = decodeCallerText(bytes);
        const qsizetype at = line.indexOf(u'=');
        if (QStringView(line).left(at).compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(at + 1);
        }
    }
    return {};
}

void ProxyRequestFile::appendException(const QString& message) {
    m_lines.append("exception=" + message.toUtf8());
}

QByteArray ProxyRequestFile::toBytes() const {
    QByteArray bytes;
    for (const QByteArray& line : m_lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

void ProxyRequestFile::write(const QString& path) const {
    try {
        // Any failure of the rewrite is turned into the one exception type callers expect, with
        // the path added.
        rewriteFile(path, toBytes(), 0600);
    } catch (const Exception& e) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, e.message()));
    }
}

} // namespace kv

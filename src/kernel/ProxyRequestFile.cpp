#include "ProxyRequestFile.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "os/AtomicFile.h"
#include "os/ReadFile.h"

#include <QFile>

#include <sys/stat.h>

namespace kv {

ProxyRequestFile ProxyRequestFile::read(const QString& path) {
    return parse(readWholeFile(path, kMaxSize));
}

ProxyRequestFile ProxyRequestFile::parse(const QByteArray& content) {
    ProxyRequestFile request;
    request.m_lines = splitLines(content);
    return request;
}

QString ProxyRequestFile::value(const QString& name) const {
    for (const QString& line : m_lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(eq + 1);
        }
    }
    return {};
}

void ProxyRequestFile::appendException(const QString& message) {
    m_lines.append(QStringLiteral("exception=") + message);
}

QByteArray ProxyRequestFile::toBytes() const {
    return joinLines(m_lines);
}

void ProxyRequestFile::write(const QString& path) const {
    struct stat st {};
    const unsigned mode =
        ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    try {
        writeFileAtomically(path, toBytes(), mode);
    } catch (const Exception& e) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, e.message()));
    }
}

} // namespace kv

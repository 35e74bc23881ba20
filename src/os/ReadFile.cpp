#include "ReadFile.h"

#include "common/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

[[noreturn]] void cannotOpen(const QString& path, const QString& reason) {
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QByteArray readWholeFile(const QString& path, qint64 maxSize) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        cannotOpen(path, errnoText(errno));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(path, file.errorString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        cannotOpen(path, errnoText(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        cannotOpen(path, QStringLiteral("It is not a regular file"));
    }
    if (maxSize >= 0 && st.st_size > maxSize) {
        cannotOpen(path, QStringLiteral("It is larger than %1 bytes").arg(maxSize));
    }
    // A file that grows while it is read is cut at the limit, not read on.
    QByteArray bytes = maxSize < 0 ? file.readAll() : file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        cannotOpen(path, file.errorString());
    }
    if (maxSize >= 0 && bytes.size() > maxSize) {
        cannotOpen(path, QStringLiteral("It is larger than %1 bytes").arg(maxSize));
    }
    return bytes;
}

} // namespace kv

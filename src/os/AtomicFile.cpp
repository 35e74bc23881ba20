/*
 * Replaces a file's content, by renaming a finished temporary file over it or, where the folder
 * takes no new file, by overwriting it in place. AtomicFileWriter owns the temporary file through
 * m_fd, the open descriptor, and m_temp, the name still to be removed; commit gives up both, and
 * the destructor clears whatever is left. rewriteFile chooses between the two ways. Error paths
 * save errno before cleanup calls that could change it.
 */
#include "AtomicFile.h"

#include "common/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

[[noreturn]] void throwErrno(int error) {
    throw EOSError(
        QStringLiteral("%1, %2").arg(error).arg(QString::fromLocal8Bit(std::strerror(error))));
}

// A negative offset writes at the descriptor's own position, any other at that place in the file.
// Partial writes are continued: if 4 of 10 bytes went out, the next call offers the other 6. On
// false, errno tells why.
bool writeAt(int fd, const char* data, qint64 size, qint64 offset) {
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, data, static_cast<size_t>(size))
                                     : ::pwrite(fd, data, static_cast<size_t>(size), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= n;
        if (offset >= 0) {
            offset += n;
        }
    }
    return true;
}

// May hold a negative descriptor from a failed open; the caller checks get() before use.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray readAll(int fd) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwErrno(errno);
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, n);
    }
}

// For a file whose folder cannot take a new one. Growing the file first is the only step that
// can run out of space, and it leaves the old bytes untouched; after that the old bytes are
// overwritten, and put back should anything still fail.
void rewriteInPlace(const QByteArray& target, const QByteArray& bytes) {
    // Opened without O_TRUNC, because the old bytes must be read first.
    const Descriptor fd(::open(target.constData(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno(errno);
    }
    const QByteArray old = readAll(fd.get());
    // With 100 old and 150 new bytes, bytes 100 to 149 are written first, behind the old content.
    if (bytes.size() > old.size() &&
        !writeAt(fd.get(), bytes.constData() + old.size(), bytes.size() - old.size(), old.size())) {
        const int error = errno;
        (void)::ftruncate(fd.get(), old.size());
        throwErrno(error);
    }
    // Covers shorter content as well: 60 bytes over 100 are written from the start, then the file
    // is cut to 60.
    if (!writeAt(fd.get(), bytes.constData(), qMin(bytes.size(), old.size()), 0) ||
        ::ftruncate(fd.get(), bytes.size()) != 0 || ::fsync(fd.get()) != 0) {
        const int error = errno;
        // The length is reset only once the old bytes are back.
        if (writeAt(fd.get(), old.constData(), old.size(), 0)) {
            (void)::ftruncate(fd.get(), old.size());
        }
        throwErrno(error);
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path, unsigned mode) : m_path(path) {
    const QByteArray target = QFile::encodeName(path);
    std::random_device random;
    // Only a name already in use leads to another try, ten in all; O_EXCL guarantees that no
    // existing file is opened.
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_temp = target + ".tmp" + QByteArray::number(random(), 36);
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(mode));
        if (m_fd < 0 && (errno != EEXIST || attempt > 8)) {
            m_temp.clear();
            throwErrno(errno);
        }
    }
    // open() honours the umask; the bits asked for are the bits wanted.
    if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_temp.constData());
        m_temp.clear();
        throwErrno(error);
    }
}

// Does nothing after a successful commit. After a failed rename the descriptor is gone but m_temp
// is still set, and the file is removed.
AtomicFileWriter::~AtomicFileWriter() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
    }
}

void AtomicFileWriter::write(const char* data, qint64 size) {
    if (m_fd < 0 || !writeAt(m_fd, data, size, -1)) {
        throwErrno(m_fd < 0 ? EBADF : errno);
    }
}

void AtomicFileWriter::rewind() {
    // Truncating does not move the write position; without the seek the next write would leave a
    // gap of zeros before it.
    if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        throwErrno(m_fd < 0 ? EBADF : errno);
    }
}

void AtomicFileWriter::setMode(unsigned mode) {
    if (m_fd < 0 || ::fchmod(m_fd, static_cast<mode_t>(mode)) != 0) {
        throwErrno(m_fd < 0 ? EBADF : errno);
    }
}

QString AtomicFileWriter::temporaryPath() const {
    return QFile::decodeName(m_temp);
}

void AtomicFileWriter::commit(Sync sync) {
    if (m_fd < 0) {
        throwErrno(EBADF);
    }
    // Syncing before the rename keeps a crash from leaving the new name on content that never
    // reached the disk.
    const bool synced = sync == Sync::No || ::fsync(m_fd) == 0;
    const int error = errno;
    const bool closed = ::close(m_fd) == 0;
    // Cleared before anything can throw, so the destructor does not close the descriptor a second
    // time.
    m_fd = -1;
    if (!synced || !closed) {
        throwErrno(synced ? errno : error);
    }
    // rename() replaces the directory entry itself, a link there included.
    if (::rename(m_temp.constData(), QFile::encodeName(m_path).constData()) != 0) {
        throwErrno(errno);
    }
    m_temp.clear();
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode) {
    AtomicFileWriter out(path, mode);
    out.write(bytes.constData(), bytes.size());
    out.commit();
}

void rewriteFile(const QString& path, const QByteArray& bytes, unsigned newFileMode) {
    QByteArray target = QFile::encodeName(path);
    char resolved[PATH_MAX];
    if (::realpath(target.constData(), resolved) != nullptr) {
        target = resolved;
    } else if (errno != ENOENT) {
        throwErrno(errno);
    }
    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT) {
        throwErrno(errno);
    }
    // A rename would put a plain file in the place of a device or pipe.
    if (exists && !S_ISREG(st.st_mode)) {
        throw EOSError(QStringLiteral("It is not a regular file"));
    }
    // "/etc/x" gives "/etc", "/x" gives "/" and "x" gives ".".
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : target.left(qMax<qsizetype>(slash, 1));
    // Creating and renaming need write and search permission on the folder. A file that does not
    // exist yet has nothing to overwrite, so it goes to the writer, which reports the error.
    if (exists && ::access(folder.constData(), W_OK | X_OK) != 0) {
        rewriteInPlace(target, bytes);
        return;
    }
    // The mask drops the file type from st_mode and keeps the permission, set-ID and sticky bits.
    writeFileAtomically(QFile::decodeName(target), bytes,
                        exists ? st.st_mode & 07777 : newFileMode);
}

} // namespace kv

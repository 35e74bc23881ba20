/*
 * Builds the temporary folder tree that a test's host environment points into, and offers helpers
 * for files, environment variables, permissions and user rights. Changes to the environment are
 * undone by a destructor, while a change of user is final and is therefore tried out in a forked
 * child.
 */
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

// The canonical path has symbolic links resolved, so it compares equal to paths the tested code
// has resolved itself.
TestEnvironment::TestEnvironment() : m_root(QFileInfo(m_dir.path()).canonicalFilePath()) {
    for (const char* folder : {"bin", "tmp", "downloads", "config"}) {
        QDir().mkpath(path(QString::fromLatin1(folder)));
    }
    m_host.programFile = path(QStringLiteral("bin/kvebizcc"));
    m_host.tempFolder = path(QStringLiteral("tmp/"));
    m_host.downloadFolder = path(QStringLiteral("downloads/"));
    // Only config is created above, not config/kvebizcc, so whoever writes the key has to make
    // that folder first.
    m_host.keyFile = path(QStringLiteral("config/kvebizcc/user.key"));
}

void TestEnvironment::writeFile(const QString& relative, const QByteArray& content) const {
    QFile file(path(relative));
    // A failed ASSERT_TRUE leaves only this function; the calling test goes on unless it checks
    // for the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        << file.errorString().toStdString();
    file.write(content);
}

QByteArray TestEnvironment::readFile(const QString& relative) const {
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << relative.toStdString();
        return {};
    }
    return file.readAll();
}

// The flag tells an unset variable from an empty one when restoring. Only the pointer to name is
// kept, so the text must outlive the object.
ScopedVariable::ScopedVariable(const char* name, const QString* value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
    if (value != nullptr) {
        qputenv(name, QFile::encodeName(*value));
    } else {
        qunsetenv(name);
    }
}

ScopedVariable::~ScopedVariable() {
    if (m_had) {
        qputenv(m_name, m_saved);
    } else {
        qunsetenv(m_name);
    }
}

unsigned permissionBits(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    // The mask drops the file type: a regular file's mode 0100600 becomes 0600.
    return st.st_mode & 07777;
}

bool becomeNobody() {
    // The user id goes last, because without root's rights the process could no longer change its
    // groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

bool nobodyCanWrite(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(becomeNobody() && ::open(file.constData(), O_RDWR | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace kv::test

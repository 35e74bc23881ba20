#pragma once

#include "os/HostEnvironment.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kv::test {

// A private folder per test with a host environment inside it: the program file, temporary
// folder, download folder and key file all live under root().
class TestEnvironment {
public:
    TestEnvironment();

    const QString& root() const { return m_root; }
    // A path under root().
    QString path(const QString& relative) const { return m_root + u'/' + relative; }
    const HostEnvironment& host() const { return m_host; }

    // The settings file of host()'s program: "<root>/bin/kvebizcc.set".
    QString settingsFile() const { return path(QStringLiteral("bin/kvebizcc.set")); }
    void writeFile(const QString& relative, const QByteArray& content) const;
    QByteArray readFile(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QString m_root;
    HostEnvironment m_host;
};

// Sets an environment variable for the life of the object, or unsets it for a null value; the
// old value comes back at the end.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QString* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

// The permission bits of a file, as in "ls -l": 0600 and so on.
unsigned permissionBits(const QString& path);

// Makes the calling process nobody; false when it cannot. Tests that need a folder their
// subject may not write to run it as nobody when they run as root, who may write anywhere.
bool becomeNobody();
// Whether a child process made nobody can open path for reading and writing. Some sandboxes
// (a chroot as root without a usable unprivileged user) cannot; tests skip what needs it there.
bool nobodyCanWrite(const QString& path);

} // namespace kv::test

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

// The permission bits of a file, as in "ls -l": 0600 and so on.
unsigned permissionBits(const QString& path);

} // namespace kv::test

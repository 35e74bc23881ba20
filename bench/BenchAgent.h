#pragma once

#include "kernel/DKVEBIZKERNEL.h"

#include <QFile>
#include <QTemporaryDir>

// What the agent benchmarks share: a kernel whose files all live in a temporary folder, with the
// given lines under [soap] in its settings, logged in as user.
class BenchAgent {
public:
    BenchAgent(const QByteArray& soapSettings, const QString& user, const QString& password) {
        m_host.programFile = m_dir.filePath(QStringLiteral("kvebizcc"));
        m_host.tempFolder = m_dir.path() + u'/';
        m_host.downloadFolder = m_host.tempFolder;
        m_host.keyFile = m_dir.filePath(QStringLiteral("user.key"));
        QFile settings(m_dir.filePath(QStringLiteral("kvebizcc.set")));
        if (!settings.open(QIODevice::WriteOnly) || settings.write("[soap]\n" + soapSettings) < 0) {
            throw kv::EFCreateError(QStringLiteral("Cannot write %1").arg(settings.fileName()));
        }
        settings.close();
        m_kernel = std::make_unique<kv::TdmEBIZKERNEL>(m_host);
        m_kernel->getSessionInfo().UserName = user;
        m_kernel->getSessionInfo().Pwd = password;
        if (!m_kernel->login(m_kernel->getSettings().getServiceURL())) {
            throw kv::Exception(QStringLiteral("The login of %1 was refused").arg(user));
        }
        m_kernel->setLoggedIn(true);
    }

    kv::TdmEBIZKERNEL& kernel() { return *m_kernel; }

private:
    QTemporaryDir m_dir;
    kv::HostEnvironment m_host;
    std::unique_ptr<kv::TdmEBIZKERNEL> m_kernel;
};

// The kernel's settings operations: the settings object reads and writes its file.
#include "DKVEBIZKERNEL.h"
#include "os/PrivateFolder.h"

namespace kv {

QString TdmEBIZKERNEL::expandPath(const QString& path) const {
    return m_settings->expandPath(path);
}

QString TdmEBIZKERNEL::getObjectPath(const QString& name) const {
    // Applets run from here, and their session files hold the user's password.
    checkPrivateFolder(m_settings->ObjectFolder());
    return expandPath(m_settings->ObjectFolder()) + name;
}

void TdmEBIZKERNEL::loadSettings() {
    // An applet reads the one file the agent named.
    const QString named = getSettingsFileName();
    m_settings->load(named == m_settingsFiles.save ? m_settingsFiles.read : QStringList{named},
                     m_protectedData);
    if (m_sessionInfo.ValidationServer.isEmpty()) {
        m_sessionInfo.ValidationServer = m_settings->getServiceURL();
    }
}

void TdmEBIZKERNEL::saveSettings() {
    const QString file = getSettingsFileName();
    if (m_settingsFiles.installed && file == m_settingsFiles.save) {
        makeUserSettingsFolder(file);
    }
    m_settings->save(file, m_protectedData);
    loadSettings();
}

} // namespace kv

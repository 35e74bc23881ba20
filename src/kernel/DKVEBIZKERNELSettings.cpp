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
    m_settings->load(getSettingsFileName(), m_protectedData);
    if (m_sessionInfo.ValidationServer.isEmpty()) {
        m_sessionInfo.ValidationServer = m_settings->getServiceURL();
    }
}

void TdmEBIZKERNEL::saveSettings() {
    m_settings->save(getSettingsFileName(), m_protectedData);
    loadSettings();
}

} // namespace kv

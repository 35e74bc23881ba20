/*
 * Creates the chat, online users and process windows on demand and keeps one of each for reuse.
 * They are held by QPointer, so a window deleted elsewhere reads as null and the next request
 * makes a new one. The chat windows are given a pointer to m_host, whose callbacks lead back into
 * this object.
 */
#include "ToolWindows.h"

#include "ui/chat/FDirectMsg.h"
#include "ui/chat/FOnlineUsers.h"
#include "ui/tools/FProfileMgr.h"
#include "ui/tools/FRunningProcesses.h"

#include <exception>

namespace kv {

TToolWindows::TToolWindows(IDirectMsg& messages) : m_service(messages) {
    m_host.showSystemViewer = [this] {
        showRunningProcesses();
    };
    m_host.profileManagerFactory = [](TfrmKVCustomBaseForm& owner) {
        auto manager = std::make_unique<TfrmProfileMgr>(&owner);
        manager->Target = &owner;
        return std::unique_ptr<QDialog>(std::move(manager));
    };
}

// The windows go before the members do: two of them were given the address of m_host, and its
// system viewer callback captures this. Deleting a null pointer is harmless.
TToolWindows::~TToolWindows() {
    m_progress.close();
    delete m_onlineUsers.data();
    delete m_messages.data();
    delete m_viewer.data();
}

TfrmDIRECTMSG* TToolWindows::messageWindow() const {
    return m_messages.data();
}

TfrmONLINEUSERS* TToolWindows::onlineUsersWindow() const {
    return m_onlineUsers.data();
}

TRunningProcessesForm* TToolWindows::runningProcessesWindow() const {
    return m_viewer.data();
}

void TToolWindows::ensureMessageWindow() {
    if (!m_messages.isNull()) {
        return;
    }
    try {
        m_messages = new TfrmDIRECTMSG(m_service);
        m_messages->setToolWindowHost(&m_host);
    } catch (const std::exception& e) {
        // A throwing constructor leaves m_messages null, so the next call tries again.
        qWarning("The message window could not be made: %s", e.what());
    }
}

TfrmONLINEUSERS& TToolWindows::showOnlineUsers() {
    if (m_onlineUsers.isNull()) {
        m_onlineUsers = new TfrmONLINEUSERS(m_service);
        m_onlineUsers->setToolWindowHost(&m_host);
    }
    m_onlineUsers->show();
    m_onlineUsers->raise();
    return *m_onlineUsers;
}

void TToolWindows::closeOnlineUsers() {
    if (!m_onlineUsers.isNull()) {
        // Hidden rather than deleted, so showOnlineUsers brings the same window back.
        m_onlineUsers->hide();
    }
}

TRunningProcessesForm& TToolWindows::showRunningProcesses() {
    if (m_viewer.isNull()) {
        m_viewer = new TRunningProcessesForm();
    }
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
    return *m_viewer;
}

} // namespace kv

#include "GuiApplication.h"

#include "ui/AgentLogo.h"

#include <QDBusConnection>
#include <QThread>

#include <exception>

namespace kv {

GuiApplication::GuiApplication(int& argc, char** argv) : TKVApplication(argc, argv) {
    // The bus connection is the one every later user gets.
    m_sessionBus = QThread::create([] { QDBusConnection::sessionBus(); });
    // The logo is drawn again by the bar; this one loads the font database and the logo's font.
    m_fonts = QThread::create([] {
        try {
            agentLogoImage(kBarLogoSize);
        } catch (const std::exception& e) {
            qWarning("The fonts could not be set up ahead of the bar: %s", e.what());
        }
    });
    m_sessionBus->start();
    m_fonts->start();
}

GuiApplication::~GuiApplication() {
    // Short work both; what they use is the application's and must outlive them.
    for (QThread* thread : {m_sessionBus, m_fonts}) {
        thread->wait();
        delete thread;
    }
}

} // namespace kv

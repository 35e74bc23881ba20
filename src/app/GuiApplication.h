#pragma once

#include "ui/KVApplication.h"

class QThread;

namespace kv {

// GUI mode's application. While the kernel and the bar are being built, two threads do what the
// bar's first window would otherwise wait for: the session bus connection the accessibility
// bridge asks for at the first accessible name (where no bus runs, libdbus first tries to start
// one and fails only after a search of the PATH), and the font set-up the bar's first text needs.
class GuiApplication : public TKVApplication {
public:
    GuiApplication(int& argc, char** argv);
    ~GuiApplication() override;

    GuiApplication(const GuiApplication&) = delete;
    GuiApplication& operator=(const GuiApplication&) = delete;

private:
    QThread* m_sessionBus = nullptr;
    QThread* m_fonts = nullptr;
};

} // namespace kv

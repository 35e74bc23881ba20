#include "RunModes.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "messaging/DDirectMsg.h"
#include "messaging/DGUIProfile.h"
#include "messaging/DPlatform.h"
#include "os/BrowserFavorites.h"
#include "os/HostEnvironment.h"
#include "os/ScreenCursor.h"
#include "os/TerminationSignals.h"
#include "os/brightelAutostart.h"
#include "ui/DialogQuestions.h"
#include "ui/FCC.h"
#include "ui/FDirectMsg.h"
#include "ui/FKVCustomForm.h"
#include "ui/FOnlineUsers.h"
#include "ui/dialogs/FKVEBizClientOptions.h"
#include "ui/tools/FRunningProcesses.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace kv {

void runGuiMode(QCoreApplication& app, const HostEnvironment& environment) {
    const QString title = QStringLiteral("L.M.T.R.S.");
    setApplicationTitle(title);
    QGuiApplication::setApplicationDisplayName(title);
    quitOnTerminationSignals(&app);

    auto* kernel = dynamic_cast<TdmEBIZKERNEL*>(kernelReference());
    IPlatformData* directory = PlatformData();
    IDirectMsg* messages = DirectMsg();
    if (!kernel || !directory || !messages) {
        throw Exception(QStringLiteral("The agent's services could not be started."));
    }
    // The hourglass the core asks for during long operations.
    ScreenCursor::setDisplay([](CursorShape shape) {
        if (shape == CursorShape::HourGlass) {
            if (!QGuiApplication::overrideCursor()) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            }
        } else {
            while (QGuiApplication::overrideCursor()) {
                QGuiApplication::restoreOverrideCursor();
            }
        }
    });
    installSettingsEditor(*kernel);
    installToolWindowFactories();
    GUIProfile();
    DialogQuestions questions;
    TBrightelAutostart autostart(environment.programFile, title);
    autostart.loadMainWindowSettings();
    TfrmCC window(TfrmCCServices{*kernel, *directory, *messages, questions, autostart,
                                 [] {
                                     return readFavorites();
                                 }},
                  QFileInfo(environment.programFile).fileName(), SingleInstance::defaultFolder(),
                  [](const Exception& e) {
                      QMessageBox::critical(nullptr, applicationTitle(), e.message());
                  });
    if (window.isSecondInstance()) {
        // Ends the loop as soon as it starts; the window's destruction wakes the first instance.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        window.show();
        // Without a new-version handler yet this finds nothing to tell; the main window checks
        // again once it can ask.
        kernel->checkForUpdate();
    }
    app.exec();
    // The tool windows go before the services they show.
    destroyOnlineUsers();
    destroyMessageWindow();
    destroyRunningProcesses();
    ScreenCursor::setDisplay({});
}

} // namespace kv

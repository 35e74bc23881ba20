#include "RunModes.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"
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
#include "ui/ToolWindows.h"
#include "ui/dialogs/FKVEBizClientOptions.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace kv {

void runGuiMode(QCoreApplication& app, const HostEnvironment& environment) {
    const QString title = QStringLiteral("L.M.T.R.S.");
    setApplicationTitle(title);
    QGuiApplication::setApplicationDisplayName(title);

    IKVEBIZKERNEL* kernel = kernelReference();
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
    GUIProfile();
    DialogQuestions questions;
    TBrightelAutostart autostart(environment.programFile, title);
    autostart.loadMainWindowSettings();
    // Goes before the services, with the windows it made.
    TToolWindows windows(*messages);
    // A desktop logout or shutdown ends the agent without a question. In place before the
    // window opens its instance socket, which tells others the agent is there: a signal from
    // then on is handled, once the loop runs and the window exists.
    TfrmCC* ending = nullptr;
    quitOnTerminationSignals(&app, [&ending] {
        if (ending != nullptr) {
            ending->endWithDesktopSession();
        }
    });
    TfrmCC window(TfrmCCServices{*kernel, *directory, *messages, questions, autostart, windows,
                                 [] {
                                     return readFavorites();
                                 }},
                  QFileInfo(environment.programFile).fileName(), SingleInstance::defaultFolder(),
                  [](const Exception& e) {
                      QMessageBox::critical(nullptr, applicationTitle(), e.message());
                  });
    ending = &window;
    if (window.isSecondInstance()) {
        // Ends the loop as soon as it starts; the window's destruction wakes the first instance.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        window.show();
        // Without a new-version handler yet this finds nothing to tell; the main window checks
        // again once it can ask. After the bar's first turn of the loop: it asks the network.
        QMetaObject::invokeMethod(
            &app, [kernel] { kernel->checkForUpdate(); }, Qt::QueuedConnection);
    }
    app.exec();
    ScreenCursor::setDisplay({});
}

} // namespace kv

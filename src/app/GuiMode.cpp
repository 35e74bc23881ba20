#include "RunModes.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "os/HostEnvironment.h"
#include "os/TerminationSignals.h"
#include "ui/FCC.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace kv {

void runGuiMode(QCoreApplication& app, const HostEnvironment& environment) {
    const QString title = QStringLiteral("L.M.T.R.S.");
    setApplicationTitle(title);
    QGuiApplication::setApplicationDisplayName(title);
    quitOnTerminationSignals(&app);

    TfrmCC window(QFileInfo(environment.programFile).fileName(), SingleInstance::defaultFolder(),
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
        kernelReference()->checkForUpdate();
    }
    app.exec();
}

} // namespace kv

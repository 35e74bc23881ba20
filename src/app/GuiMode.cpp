#include "RunModes.h"
#include "app/Startup.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "os/HostEnvironment.h"
#include "os/TerminationSignals.h"
#include "ui/DialogQuestions.h"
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
    // "Send Report" queues the report mail on the kernel's first pool and returns at once.
    DialogQuestions questions([](const TKVException& record, QStringList& lines) {
        kernelReference()->sendExceptionReport(record, lines);
    });
    kernelInstance()->setUserQuestions(&questions);

    TfrmCC window(QFileInfo(environment.programFile).fileName(), SingleInstance::defaultFolder(),
                  [](const Exception& e) {
                      QMessageBox::critical(nullptr, applicationTitle(), e.message());
                  });
    if (window.isSecondInstance()) {
        // Ends the loop as soon as it starts; the window's destruction wakes the first instance.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        window.show();
    }
    app.exec();
    kernelInstance()->setUserQuestions(nullptr);
}

} // namespace kv

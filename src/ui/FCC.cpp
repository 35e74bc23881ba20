#include "FCC.h"

#include "common/ApplicationTitle.h"
#include "ui/FKVCustomForm.h"

namespace kv {

TfrmCC::TfrmCC(const QString& instanceName, const QString& instanceFolder,
               SingleInstance::Reporter report, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmCC"));
    setWindowTitle(applicationTitle());
    m_singleInstance = new SingleInstance(this, instanceName, instanceFolder, std::move(report));
    connect(m_singleInstance, &SingleInstance::activationRequested, this, &TfrmCC::bringToFront);
    // "syscommand <window> <code>" from another program of the user: the tool windows' system
    // viewer and Profile Manager.
    connect(m_singleInstance, &SingleInstance::commandReceived, this, [](const QString& command) {
        TfrmKVCustomBaseForm::dispatchSystemCommandText(command);
    });
    m_singleInstance->start();
}

TfrmCC::~TfrmCC() {
    if (m_singleInstance->isSecondInstance()) {
        m_singleInstance->activateFirstInstance();
    }
}

void TfrmCC::bringToFront() {
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

} // namespace kv

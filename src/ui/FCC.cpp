#include "FCC.h"

#include "common/ApplicationTitle.h"

namespace kv {

TfrmCC::TfrmCC(const QString& instanceName, const QString& instanceFolder,
               SingleInstance::Reporter report, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmCC"));
    setWindowTitle(applicationTitle());
    m_singleInstance = new SingleInstance(this, instanceName, instanceFolder, std::move(report));
    connect(m_singleInstance, &SingleInstance::activationRequested, this, &TfrmCC::bringToFront);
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

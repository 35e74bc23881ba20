#pragma once

#include "os/SingleInstance.h"

#include <QMainWindow>

namespace kv {

// The agent's main window. For now it carries the single-instance rule: a second GUI instance
// reports that another one runs, ends, and brings the first one to the front.
class TfrmCC : public QMainWindow {
    Q_OBJECT
public:
    // instanceName is the executable's file name; instanceFolder holds the lock and socket.
    TfrmCC(const QString& instanceName, const QString& instanceFolder,
           SingleInstance::Reporter report, QWidget* parent = nullptr);
    ~TfrmCC() override;

    // True when another instance was running when this window was created.
    bool isSecondInstance() const { return m_singleInstance->isSecondInstance(); }

    // Restores the window if minimised and makes it the active window.
    void bringToFront();

private:
    SingleInstance* m_singleInstance;
};

} // namespace kv

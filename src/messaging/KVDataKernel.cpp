#include "KVDataKernel.h"

#include "common/Exceptions.h"
#include "dataset/ClientDataSet.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVNotifyWindow.h"
#include "messaging/OpenCDSThread.h"
#include "soap/KVSoapTypes.h"

#include <QCoreApplication>

namespace kv {

namespace {

[[noreturn]] void abstractError() {
    throw EAbstractError(QStringLiteral("Abstract Error"));
}

std::shared_ptr<TKVNotifyWindow> newWindow() {
    // Released by the last open still holding it, maybe on its own thread: the window is a
    // QObject of the main thread, so it is deleted there.
    return std::shared_ptr<TKVNotifyWindow>(
        new TKVNotifyWindow([](quint32, quintptr, TKVThreadPoolItem*) { return false; }),
        [](TKVNotifyWindow* window) { window->deleteLater(); });
}

} // namespace

TDataKernel::TDataKernel(IKVEBIZKERNEL& kernel)
    : m_kernel(kernel), m_connection(kernel.getSoapIntf()),
      m_link(std::make_shared<DataKernelLink>(DataKernelLink{this, newWindow()})) {}

TDataKernel::~TDataKernel() {
    // Main thread: no open's main-thread step can run before the link is cut.
    for (const auto& [name, thread] : m_runningOpens) {
        thread->terminate();
    }
    m_link->module = nullptr;
}

void TDataKernel::completeCreation() {
    initialize();
    m_currentNode = createNode(this, QStringLiteral("1"), QString());
    afterCreate();
}

TOpenCDSThread* TDataKernel::openDataSet(bool background, dataset::ClientDataSet& dataSet,
                                         const QString& url, CursorShape cursor,
                                         const QString& caption) {
    ScreenCursor::set(cursor);
    dataSet.close();
    if (!background) {
        try {
            dataSet.open();
        } catch (const std::exception& e) {
            // The cursor comes back on this path too, as it does when an open in the
            // background ends.
            ScreenCursor::set(CursorShape::Default);
            throw EThreadException(QString::fromUtf8(e.what()));
        }
        ScreenCursor::set(CursorShape::Default);
        afterOpen(dataSet);
        return nullptr;
    }
    const std::lock_guard lock(m_lock);
    std::optional<TKVSessionInfo> session;
    if (m_kernel.isLoggedIn()) {
        session = m_kernel.getSessionInfo();
    }
    auto* thread = new TOpenCDSThread(dataSet, url, m_connection.transport(), std::move(session),
                                      &m_kernel, m_link);
    thread->DataSetName = dataSet.name();
    registerOpen(thread->DataSetName, caption, thread);
    thread->resume();
    QCoreApplication::processEvents();
    return thread;
}

void TDataKernel::registerOpen(const QString& dataSetName, const QString& caption,
                               TOpenCDSThread* thread) {
    m_runningOpens.emplace_back(dataSetName, thread);
    setOpenCount(m_openCount + 1);
    if (m_onOpenStarted) {
        m_onOpenStarted(this, dataSetName, caption, thread);
    }
}

void TDataKernel::setOpenCount(int count) {
    m_openCount = count;
    if (m_openCount == 0) {
        allOpensDone();
    }
}

void TDataKernel::openFinished(TOpenCDSThread* thread) {
    const auto found = std::find_if(m_runningOpens.begin(), m_runningOpens.end(),
                                    [thread](const auto& entry) { return entry.second == thread; });
    if (found != m_runningOpens.end()) {
        m_runningOpens.erase(found);
    }
    // A failure here reaches the user as every other one does, never the open's thread.
    try {
        setOpenCount(m_openCount - 1);
        if (m_onOpenFinished) {
            m_onOpenFinished(this, thread);
        }
        if (thread->Status() == 200) {
            afterOpen(thread->DataSet());
        }
    } catch (const std::exception& e) {
        m_kernel.queueException(e);
    }
}

TDataNode* TDataKernel::createChildNode(const QVariant& key, const QVariant& value) {
    m_currentNode = createNode(this, key.toString(), value);
    return m_currentNode.get();
}

void TDataKernel::allOpensDone() {
    ready();
}

// The ready, node-changed and node-notify events have no way to be installed, so nothing is
// raised here or below.
void TDataKernel::ready() {
    ScreenCursor::set(CursorShape::Default);
}

void TDataKernel::notifyNode() {}

void TDataKernel::setCurrentNode(std::unique_ptr<TDataNode> node) {
    if (m_currentNode && node) {
        *m_currentNode = *node;
    } else if (!m_currentNode) {
        m_currentNode = std::move(node);
    }
    refresh();
}

void TDataKernel::refresh() {
    beforeRefresh();
    doRefresh();
}

bool TDataKernel::updateCurrentNode(const QVariant& name, const QVariant& value) {
    // Only nodes this module made are its to rename.
    if (!m_currentNode || m_currentNode->owner != this) {
        return false;
    }
    m_currentNode->name = name.toString();
    m_currentNode->value = value;
    return true;
}

void TDataKernel::navigate(const QVariant& key, const QVariant& value, bool doRefresh) {
    const QString name = m_currentNode ? m_currentNode->name : QString();
    if (!updateCurrentNode(name, value)) {
        return;
    }
    createChildNode(key, value);
    if (doRefresh) {
        refresh();
    }
}

void TDataKernel::reloadNode() {
    setCurrentNode(fetchNode());
}

void TDataKernel::doRefresh() {
    abstractError();
}

void TDataKernel::beforeRefresh() {
    abstractError();
}

std::unique_ptr<TDataNode> TDataKernel::fetchNode() {
    abstractError();
}

} // namespace kv

#include "OpenCDSThread.h"

#include "dataset/ClientDataSet.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVNotifyWindow.h"
#include "messaging/KVDataKernel.h"

#include <thread>

namespace kv {

namespace {

std::atomic<int> g_liveCount{0};

} // namespace

int TOpenCDSThread::liveCount() {
    return g_liveCount.load();
}

TOpenCDSThread::TOpenCDSThread(dataset::ClientDataSet& dataSet, const QString& url,
                               const dataset::ConnectionTransport& transport,
                               std::optional<TKVSessionInfo> session, IKVEBIZKERNEL* errorQueue,
                               std::shared_ptr<DataKernelLink> link)
    : m_dataSet(dataSet), m_connection(url, transport), m_errorQueue(errorQueue),
      m_link(std::move(link)), m_providerName(dataSet.providerName()),
      m_commandText(dataSet.commandText()), m_params(dataSet.params()) {
    m_connection.setSession(std::move(session));
    if (const std::vector<dataset::FieldDef>* declared = dataSet.declaredFields()) {
        m_declaredFields = *declared;
    }
    dataSet.setRemoteServer(&m_connection);
    ++g_liveCount;
}

TOpenCDSThread::~TOpenCDSThread() {
    --g_liveCount;
    // The connection goes with the thread: the dataset keeps no server that is gone.
    if (m_link->module != nullptr && m_dataSet.remoteServer() == &m_connection) {
        m_dataSet.setRemoteServer(nullptr);
    }
}

void TOpenCDSThread::resume() {
    // Detached: the object frees itself on the main thread, and nothing waits for the thread.
    std::thread([this] { execute(); }).detach();
}

void TOpenCDSThread::onMainThread(const std::function<void(TDataKernel&)>& fn) {
    const std::shared_ptr<DataKernelLink> link = m_link;
    link->window->call([&] {
        if (link->module != nullptr) {
            fn(*link->module);
        }
    });
}

void TOpenCDSThread::execute() {
    onMainThread([this](TDataKernel&) { m_dataSet.disableControls(); });
    try {
        const QByteArray bytes = m_connection.getRecords(m_providerName, m_commandText, m_params);
        m_packet = dataset::readDataPacket(bytes, m_declaredFields ? &*m_declaredFields : nullptr);
    } catch (...) {
        m_error = std::current_exception();
    }
    onMainThread([this](TDataKernel&) {
        // The records join the dataset here: the module may be gone by the time they arrive.
        if (m_packet) {
            try {
                m_dataSet.loadPacket(std::move(*m_packet));
            } catch (...) {
                m_error = std::current_exception();
            }
            m_packet.reset();
        }
        m_dataSet.enableControls();
    });
    if (m_error) {
        m_status = -1;
        try {
            std::rethrow_exception(m_error);
        } catch (const std::exception& e) {
            m_errorMessage = QString::fromUtf8(e.what());
            if (m_errorQueue != nullptr) {
                onMainThread([&](TDataKernel&) { m_errorQueue->queueException(e); });
            }
        } catch (...) {
            m_errorMessage = QStringLiteral("The open of %1 failed").arg(DataSetName);
        }
    }
    // The last touch of this object on this thread: the main thread frees it, and with it the
    // last hold on the link and the window, so that no reference dies here. The window outlives
    // the call: it is deleted by a later turn of the main thread's event loop.
    TKVNotifyWindow* window = m_link->window.get();
    window->call([this] {
        if (m_link->module != nullptr) {
            m_link->module->openFinished(this);
        }
        delete this;
    });
}

} // namespace kv

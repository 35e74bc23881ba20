#pragma once

#include "dataset/DataPacket.h"
#include "dataset/SoapConnection.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class IKVEBIZKERNEL;
struct DataKernelLink;
class TDataKernel;

namespace dataset {
class ClientDataSet;
}

// One background open of a dataset: the provider request and the reading of the packet run on
// a thread of its own over a connection of its own; everything that touches the dataset, the
// module or the kernel runs on the main thread, in calls the thread waits for. The object frees
// itself on the main thread once its end was handled, whether its module still exists or not.
//
//   auto* thread = new TOpenCDSThread(dataSet, url, transport, session, &kernel, link);
//   thread->DataSetName = QStringLiteral("cdsDOMAINS");
//   thread->resume();
class TOpenCDSThread {
public:
    // Created suspended on the main thread: the dataset's remote server becomes the thread's
    // connection to url. errorQueue: the kernel whose queueException gets a failure; none
    // reports nothing.
    TOpenCDSThread(dataset::ClientDataSet& dataSet, const QString& url,
                   const dataset::ConnectionTransport& transport,
                   std::optional<TKVSessionInfo> session, IKVEBIZKERNEL* errorQueue,
                   std::shared_ptr<DataKernelLink> link);
    ~TOpenCDSThread();
    TOpenCDSThread(const TOpenCDSThread&) = delete;
    TOpenCDSThread& operator=(const TOpenCDSThread&) = delete;

    QString DataSetName;
    // 200 while the open runs and after it succeeded, -1 after it failed; read them on the
    // main thread once the open has ended.
    int Status() const { return m_status; }
    const QString& ErrorMessage() const { return m_errorMessage; }
    dataset::ClientDataSet& DataSet() const { return m_dataSet; }
    dataset::TSoapConnection& Connection() { return m_connection; }

    // Starts the thread.
    void resume();
    // Asks the thread to stop; the provider request under way does not notice.
    void terminate() { m_terminated = true; }
    bool terminated() const { return m_terminated; }
    // How many exist: opens in flight, including those whose module is gone.
    static int liveCount();

private:
    void execute();
    // Runs fn on the main thread and waits for it, unless the module is gone.
    void onMainThread(const std::function<void(TDataKernel&)>& fn);

    dataset::ClientDataSet& m_dataSet;
    dataset::TSoapConnection m_connection;
    IKVEBIZKERNEL* m_errorQueue;
    std::shared_ptr<DataKernelLink> m_link;
    // Copied from the dataset on the main thread, for the worker.
    QString m_providerName;
    QString m_commandText;
    ProviderParams m_params;
    std::optional<std::vector<dataset::FieldDef>> m_declaredFields;

    std::atomic<bool> m_terminated{false};
    int m_status = 200;
    QString m_errorMessage;
    std::exception_ptr m_error;
    std::optional<dataset::DataPacket> m_packet;
};

} // namespace kv

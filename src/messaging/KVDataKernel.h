#pragma once

#include "dataset/SoapConnection.h"
#include "os/ScreenCursor.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kv {

class IKVEBIZKERNEL;
class TKVNotifyWindow;
class TOpenCDSThread;
class TDataKernel;

namespace dataset {
class ClientDataSet;
}

// A node of a data module's tree: a name and a value under an owner. No module of the agent
// makes one, so the node operations below are declared and callable but change nothing.
struct TDataNode {
    QObject* owner = nullptr;
    QString name;
    QVariant value;
};

using TOpenStartedEvent = std::function<void(TDataKernel* sender, const QString& dataSetName,
                                             const QString& caption, TOpenCDSThread* thread)>;
using TOpenFinishedEvent = std::function<void(TDataKernel* sender, TOpenCDSThread* thread)>;

// What a background open shares with the module that started it. The module may be destroyed
// while its opens still run (a provider request does not observe a request to stop): the opens
// then find no module here and touch nothing of it.
struct DataKernelLink {
    TDataKernel* module = nullptr; // main thread only; none once the module is gone
    std::shared_ptr<TKVNotifyWindow> window;
};

// The base of the data modules that open datasets from the platform's providers: a dataset
// opens on the calling thread, or on a thread of its own whose end is reported on the main
// thread (afterOpen on success; a failure goes to the kernel's exception queue). It counts the
// opens in flight and puts the screen cursor back when the last one ends.
//
// A subclass names its datasets, binds them to connection() and provider names, implements
// the four hooks, and calls completeCreation() at the end of its constructor:
//
//   TPlatformData::TPlatformData(IKVEBIZKERNEL& kernel) : TDataKernel(kernel) {
//       cdsDOMAINS.setRemoteServer(&connection());
//       completeCreation();
//   }
//   openDataSet(true, cdsDOMAINS, url, CursorShape::Default, QStringLiteral("Opening Platform"));
class TDataKernel : public QObject {
    Q_OBJECT
public:
    // Sets connection() to the kernel's data-service address. Runs on the main thread.
    explicit TDataKernel(IKVEBIZKERNEL& kernel);
    // Asks each open in flight to stop and detaches it: none is waited for, and none reaches
    // this module afterwards.
    ~TDataKernel() override;

    void setOnOpenStarted(TOpenStartedEvent handler) { m_onOpenStarted = std::move(handler); }
    void setOnOpenFinished(TOpenFinishedEvent handler) { m_onOpenFinished = std::move(handler); }

    // Opens dataSet from its provider. Foreground: through its remote server, on this thread;
    // afterOpen follows; a failure is thrown as EThreadException with its message, and the
    // cursor is put back either way. Background: on a thread of its own with a connection of
    // its own to url; returns that thread, which lives until its end has been handled. Callers
    // never start a second open of a dataset while one is in flight.
    TOpenCDSThread* openDataSet(bool background, dataset::ClientDataSet& dataSet,
                                const QString& url, CursorShape cursor, const QString& caption);

    // Background opens registered and not finished.
    int OpenCount() const { return m_openCount; }
    // The opens in flight, oldest first: the dataset's name and the thread opening it.
    const std::vector<std::pair<QString, TOpenCDSThread*>>& RunningOpens() const {
        return m_runningOpens;
    }
    dataset::TSoapConnection& connection() { return m_connection; }
    // Taken around work that must not overlap an open's set-up; recursive.
    std::recursive_mutex& Lock() { return m_lock; }

    // The node operations, in their table order.
    TDataNode* createChildNode(const QVariant& key, const QVariant& value);
    virtual void allOpensDone();
    virtual void ready();
    virtual void notifyNode();
    virtual void setCurrentNode(std::unique_ptr<TDataNode> node);
    virtual void refresh();
    virtual bool updateCurrentNode(const QVariant& name, const QVariant& value);
    virtual void navigate(const QVariant& key, const QVariant& value, bool doRefresh);
    virtual void reloadNode();
    TDataNode* CurrentNode() const { return m_currentNode.get(); }

protected:
    // Runs initialize, makes the current node and runs afterCreate; the most derived
    // constructor calls it last.
    void completeCreation();

    virtual void initialize() = 0;
    virtual void afterCreate() = 0;
    // On the main thread after dataSet opened.
    virtual void afterOpen(dataset::ClientDataSet& dataSet) = 0;
    // Neither module of the agent implements these: they throw EAbstractError.
    virtual void doRefresh();
    virtual void beforeRefresh();
    virtual std::unique_ptr<TDataNode> createNode(QObject* parent, const QString& name,
                                                  const QVariant& value) = 0;
    virtual std::unique_ptr<TDataNode> fetchNode();

    IKVEBIZKERNEL& kernel() { return m_kernel; }

private:
    friend class TOpenCDSThread;

    void registerOpen(const QString& dataSetName, const QString& caption, TOpenCDSThread* thread);
    void setOpenCount(int count);
    // The end of a background open, on the main thread.
    void openFinished(TOpenCDSThread* thread);

    IKVEBIZKERNEL& m_kernel;
    dataset::TSoapConnection m_connection;
    std::recursive_mutex m_lock;
    int m_openCount = 0;
    std::vector<std::pair<QString, TOpenCDSThread*>> m_runningOpens;
    std::unique_ptr<TDataNode> m_currentNode;
    std::shared_ptr<DataKernelLink> m_link;
    TOpenStartedEvent m_onOpenStarted;
    TOpenFinishedEvent m_onOpenFinished;
};

} // namespace kv

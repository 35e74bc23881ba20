#pragma once

#include "diagnostics/ProcessSnapshot.h"

#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace kv {

// The system viewer: the machine's processes as a parent-child tree ("ProcessList", empty
// until "Refresh"), and for the chosen process its details, its threads and its heap regions,
// and for the chosen heap region its blocks, each with a table of details. Every list keeps
// its own copy of the entries it shows; a process that is gone by the time it is chosen
// shows empty lists.
class TRunningProcessesForm : public QWidget {
    Q_OBJECT
public:
    explicit TRunningProcessesForm(QWidget* parent = nullptr);
    ~TRunningProcessesForm() override;

    // "Refresh": the process tree anew, with the hourglass cursor.
    void refresh();

    QLabel* lblProcesses;
    QTreeWidget* ProcessList;
    QTableWidget* ProcessParams;
    QLabel* lblThreads;
    QListWidget* ThreadList;
    QTableWidget* ThreadParams;
    QLabel* lblHeaps;
    QListWidget* HeapList;
    QTableWidget* HeapParams;
    QLabel* lblBlocks;
    QListWidget* BlockList;
    QTableWidget* BlockParams;
    QPushButton* Button1;
    QPushButton* ExitBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void processChosen();
    void heapChosen();
    void showProcessDetails();
    void showThreadDetails();
    void showHeapDetails();
    void showBlockDetails();
    // The entry of list's current item, or nullptr.
    template <typename Entry>
    const Entry* chosen(const QListWidget* list, const std::vector<Entry>& entries) const;

    diagnostics::ProcFs m_proc;
    std::vector<diagnostics::ProcessEntry> m_processes;
    std::vector<diagnostics::ThreadEntry> m_threads;
    std::vector<diagnostics::HeapEntry> m_heaps;
    std::vector<diagnostics::BlockEntry> m_blocks;
};

} // namespace kv

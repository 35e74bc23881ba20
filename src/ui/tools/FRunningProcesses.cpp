/*
 * Shows processes, threads, heaps and heap blocks as a cascade in which a selection on one level
 * loads the next from m_proc. Each level keeps its entries in a vector, and its list items or tree
 * nodes carry an index into that vector instead of a pointer, so a vector and its view have to be
 * replaced together. Lists are refilled with their signals blocked, which is why the code that
 * refills one then updates the dependent details itself. The detail tables get their rows and
 * captions once, in the constructor; later only their value column changes.
 */
#include "ui/tools/FRunningProcesses.h"

#include "diagnostics/ProcessTree.h"
#include "diagnostics/SnapshotDetails.h"
#include "os/ScreenCursor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

using namespace diagnostics;

namespace {

constexpr int kDesignedWidth = 674;
constexpr int kDesignedHeight = 483;
constexpr int kCaptionColumnWidth = 120;
// Each list item and tree node carries the index of its entry in the form's copy.
constexpr int kEntryRole = Qt::UserRole;

QLabel* makeLabel(const QString& caption, const char* name, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAccessibleName(caption);
    return label;
}

// rows supplies only the captions and the row count here; its values are ignored. Both cells of a
// row get an item now, because fillDetails writes through item(row, 1) without a null check.
QTableWidget* makeDetails(const char* name, const QString& caption, const DetailRows& rows,
                          QWidget* parent) {
    auto* table = new QTableWidget(int(rows.size()), 2, parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setAccessibleName(caption);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setColumnWidth(0, kCaptionColumnWidth);
    for (int row = 0; row < int(rows.size()); ++row) {
        table->setItem(row, 0, new QTableWidgetItem(rows[size_t(row)].first));
        table->setItem(row, 1, new QTableWidgetItem());
    }
    return table;
}

QListWidget* makeList(const char* name, const QString& caption, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setAccessibleName(caption);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// Empties the value column, then fills it from rows (values of an entry, or empty ones).
void fillDetails(QTableWidget* table, const DetailRows& rows) {
    // Clearing first matters when rows is shorter than the table: the remaining rows end up empty
    // instead of keeping values of the entry shown before.
    for (int row = 0; row < table->rowCount(); ++row) {
        table->item(row, 1)->setText(QString());
    }
    // Bounded by both sizes, so the table never grows: with 6 table rows and 4 given rows, rows 0
    // to 3 are filled and 4 and 5 stay empty.
    for (int row = 0; row < table->rowCount() && row < int(rows.size()); ++row) {
        table->item(row, 1)->setText(rows[size_t(row)].second);
    }
    table->viewport()->update();
}

QWidget* section(QLabel* caption, QListWidget* list, QLabel* paramsCaption, QTableWidget* params,
                 QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(caption);
    // Only the list stretches; the params table below it gets a fixed height in the form's
    // constructor.
    layout->addWidget(list, 1);
    layout->addWidget(paramsCaption);
    layout->addWidget(params);
    return box;
}

template <typename Entry, typename Caption>
void fillList(QListWidget* list, QLabel* label, const QString& caption,
              const std::vector<Entry>& entries, Caption captionOf) {
    // clear() can drop a selection, and the resulting itemSelectionChanged would run the form's
    // handlers in the middle of the refill. Since it is suppressed, the caller has to refresh
    // whatever depends on the selection afterwards.
    const QSignalBlocker quiet(list);
    list->clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* item = new QListWidgetItem(captionOf(entries[i]), list);
        // The position in entries is the link back to the data; chosen() reads it. Sorting or
        // changing the vector without refilling the list would make items point at the wrong
        // entries.
        item->setData(kEntryRole, int(i));
    }
    label->setText(sectionCaption(caption, int(entries.size())));
    label->setAccessibleName(label->text());
}

} // namespace

// Qt::Window makes this a window of its own even when it has a parent. Nothing is read from the
// system here; the process tree stays empty until refresh() runs.
TRunningProcessesForm::TRunningProcessesForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("RunningProcessesForm"));
    setWindowTitle(QStringLiteral("System viewer"));
    setAccessibleName(windowTitle());
    resize(kDesignedWidth, kDesignedHeight);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    lblProcesses = makeLabel(QStringLiteral("Processes"), "lblProcesses", this);
    ProcessList = new QTreeWidget(this);
    ProcessList->setObjectName(QStringLiteral("ProcessList"));
    ProcessList->setAccessibleName(QStringLiteral("Processes"));
    ProcessList->setHeaderHidden(true);
    ProcessList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProcessList->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* lblProcessParams =
        makeLabel(QStringLiteral("Process parameters"), "lblProcessParams", this);
    // Passing nullptr asks for the rows without an entry, which gives the table its captions and
    // its fixed row count. The thread, heap and block tables are set up the same way.
    ProcessParams =
        makeDetails("ProcessParams", lblProcessParams->text(), processDetails(nullptr), this);

    lblThreads = makeLabel(QStringLiteral("Process threads"), "lblThreads", this);
    ThreadList = makeList("ThreadList", lblThreads->text(), this);
    auto* lblThreadParams = makeLabel(QStringLiteral("Thread parameters"), "lblThreadParams", this);
    ThreadParams =
        makeDetails("ThreadParams", lblThreadParams->text(), threadDetails(nullptr), this);
    lblHeaps = makeLabel(QStringLiteral("Process heaps"), "lblHeaps", this);
    HeapList = makeList("HeapList", lblHeaps->text(), this);
    auto* lblHeapParams = makeLabel(QStringLiteral("Heap parameters"), "lblHeapParams", this);
    HeapParams = makeDetails("HeapParams", lblHeapParams->text(), heapDetails(nullptr), this);
    lblBlocks = makeLabel(QStringLiteral("Heap blocks"), "lblBlocks", this);
    BlockList = makeList("BlockList", lblBlocks->text(), this);
    auto* lblBlockParams = makeLabel(QStringLiteral("Block parameters"), "lblBlockParams", this);
    BlockParams = makeDetails("BlockParams", lblBlockParams->text(), blockDetails(nullptr), this);

    Button1 = new QPushButton(QStringLiteral("Refresh"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    ExitBtn = new QPushButton(QStringLiteral("Exit"), this);
    ExitBtn->setObjectName(QStringLiteral("ExitBtn"));
    ExitBtn->setAccessibleName(ExitBtn->text());

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    leftLayout->setSpacing(2);
    leftLayout->addWidget(lblProcesses);
    leftLayout->addWidget(ProcessList, 1);
    leftLayout->addWidget(lblProcessParams);
    leftLayout->addWidget(ProcessParams);
    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(section(lblThreads, ThreadList, lblThreadParams, ThreadParams, right));
    right->addWidget(section(lblHeaps, HeapList, lblHeapParams, HeapParams, right));
    right->addWidget(section(lblBlocks, BlockList, lblBlockParams, BlockParams, right));
    auto* parts = new QSplitter(Qt::Horizontal, this);
    parts->addWidget(left);
    parts->addWidget(right);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    bottom->addWidget(ExitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(parts, 1);
    layout->addLayout(bottom);

    for (QTableWidget* table : {ProcessParams, ThreadParams, HeapParams, BlockParams}) {
        // Tall enough for all rows, since the headers are hidden: 6 rows of 30 pixels with a 1
        // pixel frame give 6 * 30 + 2 * 1 = 182.
        table->setFixedHeight(table->rowCount() * table->verticalHeader()->defaultSectionSize() +
                              2 * table->frameWidth());
        // Lets eventFilter fit the value column whenever the table is resized, including when the
        // layout first sizes it.
        table->installEventFilter(this);
    }
    connect(Button1, &QPushButton::clicked, this, [this] { refresh(); });
    connect(ExitBtn, &QPushButton::clicked, this, &QWidget::close);
    connect(ProcessList, &QTreeWidget::itemSelectionChanged, this, [this] { processChosen(); });
    connect(ThreadList, &QListWidget::itemSelectionChanged, this, [this] { showThreadDetails(); });
    connect(HeapList, &QListWidget::itemSelectionChanged, this, [this] { heapChosen(); });
    connect(BlockList, &QListWidget::itemSelectionChanged, this, [this] { showBlockDetails(); });
}

TRunningProcessesForm::~TRunningProcessesForm() = default;

void TRunningProcessesForm::refresh() {
    const ScreenCursorScope wait(CursorShape::HourGlass);
    // The nodes go before m_processes is replaced, because their indexes refer to the old copy.
    ProcessList->clear();
    m_processes = m_proc.processes();
    const std::vector<TreePlacement> placed = placeProcessTree(m_processes);
    // Indexed like m_processes, not like placed, so that p.parent, itself an entry index, finds
    // the parent's node directly.
    std::vector<QTreeWidgetItem*> nodes(m_processes.size(), nullptr);
    // A parent has to be placed before its children, or its slot in nodes would still be null. For
    // placements (entry 2, parent -1) and (entry 0, parent 2), entry 2 becomes a top-level node
    // and entry 0 is then created under nodes[2].
    for (const TreePlacement& p : placed) {
        QTreeWidgetItem* node = p.parent < 0 ? new QTreeWidgetItem(ProcessList)
                                             : new QTreeWidgetItem(nodes[size_t(p.parent)]);
        node->setText(0, m_processes[size_t(p.entry)].caption());
        node->setData(0, kEntryRole, p.entry);
        nodes[size_t(p.entry)] = node;
    }
    lblProcesses->setText(sectionCaption(QStringLiteral("Processes"), int(placed.size())));
    lblProcesses->setAccessibleName(lblProcesses->text());
    // Has to follow the loop: it expands the nodes that exist now, and new nodes start collapsed.
    ProcessList->expandAll();
}

template <typename Entry>
const Entry* TRunningProcessesForm::chosen(const QListWidget* list,
                                           const std::vector<Entry>& entries) const {
    // The returned pointer leads into entries and is valid until that vector is next assigned, so
    // callers use it at once and do not store it. No selection and an index out of range both give
    // nullptr.
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    const int index = selected.front()->data(kEntryRole).toInt();
    return index >= 0 && index < int(entries.size()) ? &entries[size_t(index)] : nullptr;
}

// Runs when the tree selection changes, including to nothing, in which case both vectors become
// empty and the lists below are cleared with them.
void TRunningProcessesForm::processChosen() {
    const ScreenCursorScope wait(CursorShape::HourGlass);
    showProcessDetails();
    const QList<QTreeWidgetItem*> selected = ProcessList->selectedItems();
    // -1 stands for no selection and fails the range check below, so pid is then 0 but never
    // passed to m_proc.
    const int index = selected.isEmpty() ? -1 : selected.front()->data(0, kEntryRole).toInt();
    const bool any = index >= 0 && index < int(m_processes.size());
    const std::int64_t pid = any ? m_processes[size_t(index)].pid : 0;
    m_threads = any ? m_proc.threads(pid) : std::vector<ThreadEntry>();
    fillList(ThreadList, lblThreads, QStringLiteral("Process threads"), m_threads, threadCaption);
    // fillList blocked the selection signal, so the thread table would otherwise still show a
    // thread of the previous process.
    showThreadDetails();
    m_heaps = any ? m_proc.heaps(pid) : std::vector<HeapEntry>();
    fillList(HeapList, lblHeaps, QStringLiteral("Process heaps"), m_heaps, heapCaption);
    // The heap list changed: no heap is chosen, so no heap's blocks are shown.
    heapChosen();
}

// Reached from a selection in HeapList and, after a new process is chosen, directly from
// processChosen; it therefore sets the wait cursor itself.
void TRunningProcessesForm::heapChosen() {
    const ScreenCursorScope wait(CursorShape::HourGlass);
    showHeapDetails();
    const HeapEntry* heap = chosen(HeapList, m_heaps);
    // heap points into m_heaps, which this method leaves unchanged, so it stays valid during the
    // call. Without a heap the block list is emptied.
    m_blocks = heap != nullptr ? m_proc.blocks(*heap) : std::vector<BlockEntry>();
    fillList(BlockList, lblBlocks, QStringLiteral("Heap blocks"), m_blocks, blockCaption);
    showBlockDetails();
}

void TRunningProcessesForm::showProcessDetails() {
    // Repeats the lookup of chosen() for the tree, since chosen() takes a QListWidget.
    const QList<QTreeWidgetItem*> selected = ProcessList->selectedItems();
    const int index = selected.isEmpty() ? -1 : selected.front()->data(0, kEntryRole).toInt();
    const bool any = index >= 0 && index < int(m_processes.size());
    fillDetails(ProcessParams, processDetails(any ? &m_processes[size_t(index)] : nullptr));
}

void TRunningProcessesForm::showThreadDetails() {
    fillDetails(ThreadParams, threadDetails(chosen(ThreadList, m_threads)));
}

void TRunningProcessesForm::showHeapDetails() {
    fillDetails(HeapParams, heapDetails(chosen(HeapList, m_heaps)));
}

void TRunningProcessesForm::showBlockDetails() {
    fillDetails(BlockParams, blockDetails(chosen(BlockList, m_blocks)));
}

bool TRunningProcessesForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (auto* table = qobject_cast<QTableWidget*>(watched)) {
            // Gives the value column the width left beside the captions, less 5 pixels: a 330
            // pixel table gets 330 - 120 - 5 = 205. A table narrower than the caption column would
            // give a negative width, so the result stops at 0.
            table->setColumnWidth(1, std::max(0, table->width() - table->columnWidth(0) - 5));
        }
    }
    // The resize is passed on rather than consumed, so the table still handles the event itself.
    return QWidget::eventFilter(watched, event);
}

} // namespace kv

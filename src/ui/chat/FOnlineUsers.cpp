/*
 * Shows the service's user dataset in a grid and asks for a chat session with the chosen user.
 * Records pass from the dataset through a table model to a sorting proxy, which keeps three
 * columns and turns the status number into a picture, and then to the grid. The table model is
 * attached after the first paint; until then the grid is empty and user lookups give 0, the value
 * for no user. Rows can move when the model is reset, so the current user is carried across by id.
 */
#include "ui/chat/FOnlineUsers.h"

#include "ui/AccessibleNames.h"
#include "ui/DataSetTableModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace kv {

namespace {

constexpr int kDesignedWidth = 332;
constexpr int kDesignedHeight = 482;
constexpr int kStatusImageSize = 12;
constexpr int kOnline = 1;
constexpr int kOffline = -1;

// The name is compared with the dataset's field names without regard to case; the caption is what
// the grid's heading shows. In the table below the status has to stay first, because isStatus()
// tests for index 0.
struct ShownField {
    const char16_t* name;
    const char* caption;
};

// The grid's columns, in the dataset's field order; every other field stays out of sight.
constexpr std::array<ShownField, 3> kShownFields = {{
    {u"clcSTATUS", "Status"},
    {u"FIRST_NAME", "First name"},
    {u"LAST_NAME", "Last name"},
}};

QPixmap statusImage(const QColor& fill) {
    QPixmap image(kStatusImageSize, kStatusImageSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(150), 1));
    painter.setBrush(fill);
    // The half pixel at each side keeps the outline, one pixel wide, inside the image: at a size
    // of 12 the circle runs from 0.5 to 11.5.
    painter.drawEllipse(QRectF(0.5, 0.5, kStatusImageSize - 1.0, kStatusImageSize - 1.0));
    return image;
}

// The users as the grid shows them: the three columns above, the status as an image with a
// tooltip instead of its number, online users first.
class OnlineUsersModel : public QSortFilterProxyModel {
public:
    // Both pictures are drawn once here and handed out by data() for each cell.
    explicit OnlineUsersModel(QObject* parent = nullptr)
        : QSortFilterProxyModel(parent), m_online(statusImage(QColor(40, 170, 60))),
          m_offline(statusImage(QColor(165, 165, 165))) {}

    QVariant data(const QModelIndex& index, int role) const override {
        if (!isStatus(shownField(index.column()))) {
            return QSortFilterProxyModel::data(index, role);
        }
        // Asks the base class, because this override answers the display role with nothing. Text
        // that is no number converts to 0, which is neither status, so such a cell gets no picture
        // and no tooltip.
        const int status = QSortFilterProxyModel::data(index, Qt::DisplayRole).toString().toInt();
        const bool known = status == kOnline || status == kOffline;
        switch (role) {
        case Qt::DisplayRole:
            return {};
        case Qt::DecorationRole:
            return known ? QVariant(status == kOnline ? m_online : m_offline) : QVariant();
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            return known ? QVariant(status == kOnline ? QStringLiteral("Online")
                                                      : QStringLiteral("Offline"))
                         : QVariant();
        default:
            return QSortFilterProxyModel::data(index, role);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Row headers get -1 and so fall through to the base class.
        const int field = orientation == Qt::Horizontal ? shownField(section) : -1;
        if (field >= 0 && role == Qt::DisplayRole) {
            return QString::fromLatin1(kShownFields[size_t(field)].caption);
        }
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

protected:
    // Hides each field without an entry in kShownFields. USER_ID is among them, which is why
    // userIdAt() goes to the dataset for it.
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex& /*sourceParent*/) const override {
        return fieldOfSourceColumn(sourceColumn) >= 0;
    }

    // The indexes belong to the source model, so the column is looked up with
    // fieldOfSourceColumn() and not shownField(). Their data is the plain number, untouched by the
    // override of data() above.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        if (isStatus(fieldOfSourceColumn(left.column()))) {
            // By number: as text "-1" and "1" would sort by their first character.
            return left.data().toString().toInt() < right.data().toString().toInt();
        }
        return QSortFilterProxyModel::lessThan(left, right);
    }

private:
    static bool isStatus(int shown) { return shown == 0; }

    // The cast relies on afterFirstPaint() setting a DataSetTableModel; any other kind of source
    // model would break it. Before that call the result is null, and both lookups below answer -1.
    const DataSetTableModel* users() const {
        return static_cast<const DataSetTableModel*>(sourceModel());
    }

    // Which of kShownFields a source column shows; -1 for none.
    int fieldOfSourceColumn(int sourceColumn) const {
        const DataSetTableModel* source = users();
        if (source == nullptr || source->dataSet() == nullptr || sourceColumn < 0 ||
            sourceColumn >= source->columnCount()) {
            return -1;
        }
        // A model column need not have the same number as its dataset field, so the source model
        // translates it first.
        const QString& name = source->dataSet()->fieldDef(source->fieldOfColumn(sourceColumn)).name;
        for (size_t i = 0; i < kShownFields.size(); ++i) {
            if (name.compare(QStringView(kShownFields[i].name), Qt::CaseInsensitive) == 0) {
                return int(i);
            }
        }
        return -1;
    }

    // Which of kShownFields a column of this model shows; -1 for none. Counted over the
    // source's columns: the mapping of columns needs no rows that way.
    int shownField(int column) const {
        const DataSetTableModel* source = users();
        if (source == nullptr || column < 0) {
            return -1;
        }
        int seen = -1;
        for (int c = 0; c < source->columnCount(); ++c) {
            const int field = fieldOfSourceColumn(c);
            // The count goes up only for shown columns, as && stops before it for the others. With
            // shown fields at source columns 1, 3 and 4, column 1 of this model is found at source
            // column 3.
            if (field >= 0 && ++seen == column) {
                return field;
            }
        }
        return -1;
    }

    QPixmap m_online;
    QPixmap m_offline;
};

// The status image in the middle of its cell: the style would put it at the left, or on top.
class StatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // The style still draws the background, selection and focus, but without the picture,
        // which would otherwise appear twice.
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        cell.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        // An unknown status has no decoration, which reads as a null pixmap, and nothing is drawn
        // over the cell.
        const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!image.isNull()) {
            painter->drawPixmap(
                QStyle::alignedRect(cell.direction, Qt::AlignCenter, image.size(), cell.rect),
                image);
        }
    }
};

} // namespace

TfrmONLINEUSERS::TfrmONLINEUSERS(IDirectMsg& service, QWidget* parent)
    : TfrmKVCustomBaseForm(parent), m_service(service),
      m_shown(std::make_unique<OnlineUsersModel>()) {
    setObjectName(QStringLiteral("frmONLINEUSERS"));
    setWindowFlag(Qt::Tool);
    setWindowTitle(QStringLiteral("Online users"));
    resize(kDesignedWidth, kDesignedHeight);

    aSendMessage = new QAction(QStringLiteral("Send message..."), this);
    aSendMessage->setObjectName(QStringLiteral("aSendMessage"));
    // The button's text would otherwise lose its "...".
    aSendMessage->setIconText(aSendMessage->text());
    connect(aSendMessage, &QAction::triggered, this, [this] { sendMessageExecute(); });

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar->setMovable(false);
    ToolBar->addAction(aSendMessage);
    // The tool bar creates the button for the action, so it can be fetched and named only after
    // addAction().
    btnSendMessage = qobject_cast<QToolButton*>(ToolBar->widgetForAction(aSendMessage));
    btnSendMessage->setObjectName(QStringLiteral("btnSendMessage"));
    btnSendMessage->setAccessibleName(aSendMessage->text());
    nameToolBarExtension(ToolBar);

    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setAccessibleName(QStringLiteral("Users"));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setShowGrid(false);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid->horizontalHeader()->setHighlightSections(false);
    // Users may reorder the columns; a GUI profile keeps their order.
    grid->horizontalHeader()->setSectionsMovable(true);
    // The 0 is the model's column, not its place on screen, so the pictures stay with the status
    // when the columns are reordered.
    grid->setItemDelegateForColumn(0, new StatusDelegate(grid));
    // Has to come before the connections below: setModel() gives the grid a new selection model,
    // and a connection to the old one would be lost.
    grid->setModel(m_shown.get());
    grid->installEventFilter(this);

    // The service reloads the users every 30 s: the same user stays selected across them.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                m_currentUser = current.isValid() ? userIdAt(current.row()) : 0;
            });
    connect(m_shown.get(), &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { rememberSelection(); });
    // Slots run in the order of connection. The grid was connected by setModel(), so it has
    // handled the reset before a row is chosen again.
    connect(m_shown.get(), &QAbstractItemModel::modelReset, this, [this] { restoreSelection(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(grid, 1);
}

TfrmONLINEUSERS::~TfrmONLINEUSERS() {
    // The grid outlives these members: it must not look at a model that is going.
    grid->setModel(nullptr);
}

void TfrmONLINEUSERS::afterFirstPaint() {
    TfrmKVCustomBaseForm::afterFirstPaint();
    // The source is attached once, however often this is called, while the move below is repeated
    // each time.
    if (!m_users) {
        m_users = std::make_unique<DataSetTableModel>(&m_service.getUsers());
        m_shown->setSourceModel(m_users.get());
        // Column 0 is the status, so descending order puts 1, online, before -1, offline.
        m_shown->sort(0, Qt::DescendingOrder);
    }
    const QRect area = workArea();
    // Without a known work area the window stays where it is.
    if (!area.isEmpty()) {
        move(area.topLeft());
    }
}

// Maps a grid row back through the sorting to the record behind it and reads the id there. A
// missing dataset, row or field gives 0, and so does an id that is no number.
int TfrmONLINEUSERS::userIdAt(int row) const {
    const dataset::ClientDataSet* users = m_users ? m_users->dataSet() : nullptr;
    if (users == nullptr || !users->isActive() || row < 0 || row >= m_shown->rowCount()) {
        return 0;
    }
    const int position = m_shown->mapToSource(m_shown->index(row, 0)).row();
    const int field = users->findField(u"USER_ID");
    // During a reload the rows can be older than the dataset, so a mapped position may lie beyond
    // its present records.
    if (position < 0 || position >= users->recordCount() || field < 0) {
        return 0;
    }
    return users->displayText(position, field).toInt();
}

int TfrmONLINEUSERS::selectedUserID() const {
    const QModelIndex current = grid->currentIndex();
    return current.isValid() ? userIdAt(current.row()) : 0;
}

void TfrmONLINEUSERS::rememberSelection() {
    // Taken from the last change of the current row, not read now: the dataset holds the new
    // records by the time it tells, while the rows still map to the old ones.
    m_selectedBeforeReset = m_currentUser;
}

void TfrmONLINEUSERS::restoreSelection() {
    const int wanted = m_selectedBeforeReset;
    if (wanted == 0) {
        return;
    }
    // The row is searched by id, as sorting may have moved the user. When the user is no longer
    // listed, the loop ends without choosing a row.
    for (int row = 0; row < m_shown->rowCount(); ++row) {
        if (userIdAt(row) == wanted) {
            grid->setCurrentIndex(m_shown->index(row, 0));
            return;
        }
    }
}

bool TfrmONLINEUSERS::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+C copies the user of the current row, as its names read, not the status picture.
    if (watched == grid && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        const QModelIndex current = grid->currentIndex();
        if (current.isValid()) {
            QStringList texts;
            // Starts at 1 because column 0 is the status, whose text is empty. The names are
            // joined in the model's order, even if the user has moved the columns.
            for (int column = 1; column < m_shown->columnCount(); ++column) {
                texts << m_shown->index(current.row(), column).data().toString();
            }
            QGuiApplication::clipboard()->setText(texts.join(u' '));
        }
        // Consumed even without a current row, so that the table view's own copying of a single
        // cell does not run.
        return true;
    }
    return TfrmKVCustomBaseForm::eventFilter(watched, event);
}

// An id of 0 means no current row or a user that cannot be read, and no session is requested then.
void TfrmONLINEUSERS::sendMessageExecute() {
    const int id = selectedUserID();
    if (id != 0) {
        m_service.requestSession(id);
    }
}

} // namespace kv

/*
 * Runs the chat window: it answers the messaging service's callbacks and hands typed lines to the
 * service. Tab n belongs to Peers[n], and this shared index leads from a sender's id to a tab and
 * from the selected tab back to a partner. No message text is stored here: showConversation()
 * fetches the lines from the service and fills the list afresh. A sent line takes the same way,
 * since it appears only when the service reports the change.
 */
#include "ui/chat/FDirectMsg.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace kv {

namespace {

constexpr int kDesignedWidth = 530;
constexpr int kDesignedHeight = 304;

// A tab caption shows the name as it is: "&" would otherwise mark a shortcut letter.
QString tabCaption(const QString& name) {
    QString caption = name;
    // "R&D" becomes "R&&D", which the tab bar draws as "R&D".
    return caption.replace(u'&', QStringLiteral("&&"));
}

} // namespace

const QColor TfrmDIRECTMSG::kHighlightColor = QColor(192, 0, 0);

TfrmDIRECTMSG::TfrmDIRECTMSG(IDirectMsg& service, QWidget* parent)
    : TfrmKVCustomBaseForm(parent), m_service(service) {
    setObjectName(QStringLiteral("frmDIRECTMSG"));
    setWindowTitle(QStringLiteral("Direct Messages"));
    resize(kDesignedWidth, kDesignedHeight);

    tcMESSAGEQS = new QTabBar(this);
    tcMESSAGEQS->setObjectName(QStringLiteral("tcMESSAGEQS"));
    tcMESSAGEQS->setAccessibleName(QStringLiteral("Conversations"));
    tcMESSAGEQS->setExpanding(false);
    tcMESSAGEQS->setDocumentMode(true);

    // Item views draw their texts as plain text: a peer's "<b>" stays "<b>".
    lbDirectMsg = new QListWidget(this);
    lbDirectMsg->setObjectName(QStringLiteral("lbDirectMsg"));
    lbDirectMsg->setAccessibleName(QStringLiteral("Messages"));
    lbDirectMsg->setSelectionMode(QAbstractItemView::SingleSelection);
    lbDirectMsg->setWordWrap(false);
    lbDirectMsg->setTextElideMode(Qt::ElideNone);

    gbEditor = new QGroupBox(QStringLiteral("Type your message here..."), this);
    gbEditor->setObjectName(QStringLiteral("gbEditor"));
    gbEditor->setAccessibleName(gbEditor->title());
    edSendMsg = new QLineEdit(gbEditor);
    edSendMsg->setObjectName(QStringLiteral("edSendMsg"));
    edSendMsg->setAccessibleName(QStringLiteral("Message"));
    edSendMsg->installEventFilter(this);
    auto* editorLayout = new QVBoxLayout(gbEditor);
    editorLayout->setContentsMargins(6, 4, 6, 6);
    editorLayout->addWidget(edSendMsg);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tcMESSAGEQS);
    layout->addWidget(lbDirectMsg, 1);
    layout->addWidget(gbEditor);
    layout->addWidget(StatusBar);
    // Focus given to the window lands in the input line, so typing can start at once.
    setFocusProxy(edSendMsg);

    // Connected before any tab exists, so the automatic selection of the first tab is caught as
    // well.
    connect(tcMESSAGEQS, &QTabBar::currentChanged, this, [this] { showSelectedConversation(); });

    m_service.setOnNewConversation([this](QObject* sender, const TKVDirectMessage& message) {
        onNewConversation(sender, message);
    });
    m_service.setOnMessageReceived([this](QObject* sender, const TKVDirectMessage& message) {
        onMessageReceived(sender, message);
    });
    m_service.setOnConversationChanged([this](QObject* sender) { onConversationChanged(sender); });
}

TfrmDIRECTMSG::~TfrmDIRECTMSG() {
    // The service outlives the window: it must not call into a window that is gone.
    m_service.setOnNewConversation({});
    m_service.setOnMessageReceived({});
    m_service.setOnConversationChanged({});
}

void TfrmDIRECTMSG::onNewConversation(QObject* /*sender*/, const TKVDirectMessage& message) {
    show();
    raise();
    QString name;
    m_service.getUserName(message.SenderID, name);
    // A partner who already has a tab gets no second one, which keeps tabs and Peers in step.
    if (std::find(Peers.begin(), Peers.end(), message.SenderID) == Peers.end()) {
        // The peer first: adding the first tab selects it, and that shows its conversation.
        Peers.push_back(message.SenderID);
        tcMESSAGEQS->addTab(tabCaption(name));
        repaint();
        // Lets pending events run, the drawing of the new tab among them. Other handlers of this
        // window can run inside this call, so nothing read from Peers before it should be relied
        // on afterwards.
        QCoreApplication::processEvents();
    }
    // Tested apart from the adding, so a lone partner's conversation is also shown again when the
    // tab was there before. With two or more partners the selection stays as it is.
    if (Peers.size() == 1) {
        showConversation(Peers.front());
    }
}

void TfrmDIRECTMSG::onMessageReceived(QObject* /*sender*/, const TKVDirectMessage& message) {
    show();
    raise();
    const int tab = tabOfPeer(message.SenderID);
    // No tab is made here: a sender whom onNewConversation() has not added is passed over, though
    // the window has come to the front by then.
    if (tab < 0) {
        return;
    }
    tcMESSAGEQS->setTabTextColor(tab, kHighlightColor);
    // The other tabs need no update, as their lines are fetched when they are selected.
    if (tab == tcMESSAGEQS->currentIndex()) {
        showConversation(message.SenderID);
    }
}

void TfrmDIRECTMSG::onConversationChanged(QObject* /*sender*/) {
    showSelectedConversation();
}

void TfrmDIRECTMSG::showSelectedConversation() {
    const int tab = tcMESSAGEQS->currentIndex();
    // The index is -1 while there are no tabs. The upper bound keeps the access valid should a tab
    // have no entry in Peers.
    if (tab >= 0 && size_t(tab) < Peers.size()) {
        showConversation(Peers[size_t(tab)]);
    }
}

void TfrmDIRECTMSG::showConversation(int peerId) {
    const TConversation* conversation = m_service.findConversation(peerId);
    if (conversation == nullptr) {
        return;
    }
    // Cleared only after the lookup has succeeded, so a partner unknown to the service leaves the
    // present lines standing.
    lbDirectMsg->clear();
    lbDirectMsg->addItems(conversation->lines);
    if (lbDirectMsg->count() > 0) {
        // Rows count from 0: of five lines, row 4 is the newest. An empty list has no such row,
        // hence the check.
        lbDirectMsg->setCurrentRow(lbDirectMsg->count() - 1);
        lbDirectMsg->scrollToBottom();
    }
    forceRepaint();
}

// The position in Peers is the tab's index: with the ids 7 and 12, the id 12 gives tab 1.
int TfrmDIRECTMSG::tabOfPeer(int peerId) const {
    const auto found = std::find(Peers.begin(), Peers.end(), peerId);
    return found == Peers.end() ? -1 : int(found - Peers.begin());
}

// Sends on the release of the key and skips auto-repeat, so holding Enter down sends one line. The
// event still goes on to the base class.
bool TfrmDIRECTMSG::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edSendMsg && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            sendTypedLine();
        }
    }
    return TfrmKVCustomBaseForm::eventFilter(watched, event);
}

void TfrmDIRECTMSG::sendTypedLine() {
    const int tab = tcMESSAGEQS->currentIndex();
    if (tab < 0 || size_t(tab) >= Peers.size()) {
        return; // nobody to send to
    }
    const QString text = edSendMsg->text();
    // Only a text without any character is held back; one made of spaces is sent.
    if (text.isEmpty()) {
        return;
    }
    // Listed once the service has sent it and says so through OnConversationChanged.
    m_service.sendMessage(Peers[size_t(tab)], text);
    edSendMsg->clear();
}

} // namespace kv

#pragma once

#include "messaging/DDirectMsg.h"
#include "ui/FKVCustomForm.h"

#include <QColor>

#include <vector>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QStatusBar;
class QTabBar;

namespace kv {

// The chat window: a tab per conversation partner ("tcMESSAGEQS"), the selected
// conversation's lines as plain text ("lbDirectMsg") and a line to type in ("edSendMsg",
// sent with Enter). It shows itself when a conversation opens or a message arrives, and
// marks the tab of a partner whose message came in. The service's three events are the
// window's from its creation to its destruction.
class TfrmDIRECTMSG : public TfrmKVCustomBaseForm {
    Q_OBJECT
public:
    // The text colour of a tab whose partner has written; it stays.
    static const QColor kHighlightColor;

    explicit TfrmDIRECTMSG(IDirectMsg& service, QWidget* parent = nullptr);
    ~TfrmDIRECTMSG() override;

    // The service's OnNewConversation: a tab for a new partner, shown if it is the only one.
    void onNewConversation(QObject* sender, const TKVDirectMessage& message);
    // The service's OnMessageReceived: marks the sender's tab, updates it when selected.
    void onMessageReceived(QObject* sender, const TKVDirectMessage& message);
    // The service's OnConversationChanged (a sent line): shows the selected conversation anew.
    void onConversationChanged(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Replaces the list's lines with peerId's conversation, the newest selected.
    void showConversation(int peerId);
    void showSelectedConversation();
    // Sends the typed line to the selected tab's partner.
    void sendTypedLine();
    // The tab of peerId; -1 when there is none.
    int tabOfPeer(int peerId) const;

    IDirectMsg& m_service;
    // The partners' user ids, one per tab in tab order; appended, never removed.
    std::vector<int> Peers;

    QTabBar* tcMESSAGEQS;
    QListWidget* lbDirectMsg;
    QGroupBox* gbEditor;
    QLineEdit* edSendMsg;
    QStatusBar* StatusBar;
};

} // namespace kv

#pragma once

#include "dataset/ClientDataSet.h"
#include "messaging/KVDataKernel.h"
#include "soap/KVSoapTypes.h"

#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kv {

// What a conversation with one peer shows: formatted lines, each with the message it was made
// from, or none for the lines the user sent.
struct TConversation {
    QStringList lines;
    std::vector<std::unique_ptr<TKVDirectMessage>> messages; // parallel to lines

    void append(const QString& line, std::unique_ptr<TKVDirectMessage> message = nullptr);
};

// The conversations in the order they opened, each under its peer's user id in decimal.
using TConversations = std::vector<std::pair<QString, std::unique_ptr<TConversation>>>;

using TMessageEvent = std::function<void(QObject* sender, const TKVDirectMessage& message)>;
using TConversationEvent = std::function<void(QObject* sender)>;

// Chat between platform users, and who is online. The platform keeps the messages; the
// service polls for those addressed to the user and sends the user's. A conversation opens
// with a handshake carried in ordinary texts: the initiator sends kRequestSession with its
// user id, the peer answers kAcknowledgeSession with its own. Handshakes count only from the
// users of the online users list.
class IDirectMsg {
public:
    // The peer's conversation; null when none is open.
    virtual TConversation* findConversation(int peerId) = 0;
    // "SYSTEM" for -1, "<first> <last>" of an online user; name stays as it was otherwise.
    virtual void getUserName(int userId, QString& name) = 0;
    virtual const TConversations& getConversations() const = 0;
    virtual TConversationEvent getOnConversationChanged() const = 0;
    // USER_ID of the current record of getUsers().
    virtual int getSelectedUserID() = 0;
    // The online users: the presence window shows them.
    virtual dataset::ClientDataSet& getUsers() = 0;
    virtual void setOnConversationChanged(TConversationEvent handler) = 0;
    virtual void setOnMessageReceived(TMessageEvent handler) = 0;
    virtual void setOnNewConversation(TMessageEvent handler) = 0;
    // Reloads the online users in the background, unless a reload still runs.
    virtual void refreshUsers() = 0;
    // The users are reloaded 30 s after each load, messages read every 9 s.
    virtual void startTimers() = 0;
    virtual void stopTimers() = 0;
    virtual void readMessages() = 0;
    // Asks peerId to open a conversation.
    virtual void requestSession(int peerId) = 0;
    // Sends text to receiverId; texts are sent once each, in the order given, and only in the
    // login they were typed in. One that cannot go shows as the user's own line followed by
    // "  (not delivered: <why>)".
    virtual void sendMessage(int receiverId, const QString& text) = 0;

protected:
    ~IDirectMsg() = default;
};

// The direct message service. Every exchange with the platform runs on the main thread, started
// from the event loop; at most one send is in flight, and a send asked for while a read or
// another send runs, or while results are applied, waits its turn in order.
class TdmDIRECTMSG : public TDataKernel, public IDirectMsg {
    Q_OBJECT
public:
    static const QString kRequestSession;     // "?CMD_REQ_SESSION&%1"
    static const QString kAcknowledgeSession; // "?CMD_ACK_SESSION&%1"
    static const QString kOpeningSession;     // the text that opens a conversation locally

    explicit TdmDIRECTMSG(IKVEBIZKERNEL& kernel);
    ~TdmDIRECTMSG() override;

    TConversation* findConversation(int peerId) override;
    void getUserName(int userId, QString& name) override;
    const TConversations& getConversations() const override { return m_conversations; }
    TConversationEvent getOnConversationChanged() const override { return m_onConversationChanged; }
    int getSelectedUserID() override;
    dataset::ClientDataSet& getUsers() override { return cdsUSERS; }
    void setOnConversationChanged(TConversationEvent handler) override {
        m_onConversationChanged = std::move(handler);
    }
    void setOnMessageReceived(TMessageEvent handler) override {
        m_onMessageReceived = std::move(handler);
    }
    void setOnNewConversation(TMessageEvent handler) override {
        m_onNewConversation = std::move(handler);
    }
    void refreshUsers() override;
    void startTimers() override;
    void stopTimers() override;
    void readMessages() override;
    void requestSession(int peerId) override;
    void sendMessage(int receiverId, const QString& text) override;

    // "[<time sent>] <sender's name>> <text>"; the time without its clock part at midnight.
    QString formatLine(const TKVDirectMessage& message);
    // Whether an exchange is under way: reads started and not applied, a send, waiting sends.
    bool isBusy() const;

    dataset::ClientDataSet cdsUSERS;
    QTimer refreshTimer;
    QTimer poll;

protected:
    void initialize() override {}
    void afterCreate() override {}
    void afterOpen(dataset::ClientDataSet& dataSet) override;
    std::unique_ptr<TDataNode> createNode(QObject*, const QString&, const QVariant&) override {
        return nullptr;
    }

private:
    struct PendingSend {
        int receiverId;
        QString text;
        QString sessionId; // the login it was typed in: it goes out in that one or not at all
        int senderId;      // who typed it, for its line once that login is gone
    };

    void startSend(const PendingSend& send);
    void readDone(const TKVDirectMessageArray& messages);
    // failure: why the platform did not take the text; empty when it did.
    void sendDone(const PendingSend& send, const QString& failure);
    // Starts the next waiting send, if nothing else runs; drops those that cannot go.
    void sendNext();
    // Shows send as the user's own line in its conversation, if one is open; marked as not
    // delivered when failure is not empty.
    void showOwnLine(const PendingSend& send, const QString& failure = {});
    // Shows send and every waiting send as not delivered, for failure, and forgets them.
    void dropSends(const PendingSend& send, const QString& failure);
    void handleIncoming(const TKVDirectMessage& message);
    void handleCommand(const TKVDirectMessage& message);
    void openSessionWith(int peerId);
    // Calls a window's handler; what it throws is shown, and the service goes on.
    template <typename Handler, typename... Args>
    void raise(const Handler& handler, Args&&... args);

    TConversations m_conversations;
    // The USER_IDs of cdsUSERS as last loaded: the only senders whose handshakes count.
    std::set<int> m_listedUsers;
    std::deque<PendingSend> m_pendingSends;
    int m_readsInFlight = 0;
    bool m_reading = false;
    bool m_sending = false;
    bool m_processing = false;
    // Set while the service is destroyed: exchanges queued before find nothing to do.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TMessageEvent m_onMessageReceived;
    TMessageEvent m_onNewConversation;
    TConversationEvent m_onConversationChanged;
};

// The program's direct message service, made on the first call with the kernel reference; null
// when it cannot be made.
IDirectMsg* DirectMsg();

} // namespace kv

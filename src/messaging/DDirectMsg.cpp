#include "DDirectMsg.h"

#include "dataset/Field.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/KVEBizClientSettings.h"
#include "messaging/DPlatform.h"
#include "soap/KVSoapServiceClient.h"

#include <QLocale>

namespace kv {

using dataset::FieldDef;

namespace {

const QString kCommandPrefix = QStringLiteral("?CMD_");
const QString kNotLoggedIn = QStringLiteral("you are not logged in");
const QString kEarlierLogin = QStringLiteral("typed in an earlier login");

// Sets flag for the life of the scope and puts back what it was on every way out: scopes nest
// when a window's handler sends while results are applied.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag), m_before(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_before; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    const bool m_before;
};

} // namespace

const QString TdmDIRECTMSG::kRequestSession = QStringLiteral("?CMD_REQ_SESSION&%1");
const QString TdmDIRECTMSG::kAcknowledgeSession = QStringLiteral("?CMD_ACK_SESSION&%1");
const QString TdmDIRECTMSG::kOpeningSession = QStringLiteral("Opening Session");

void TConversation::append(const QString& line, std::unique_ptr<TKVDirectMessage> message) {
    lines << line;
    messages.push_back(std::move(message));
}

TdmDIRECTMSG::TdmDIRECTMSG(IKVEBIZKERNEL& kernel) : TDataKernel(kernel) {
    cdsUSERS.setName(QStringLiteral("cdsUSERS"));
    cdsUSERS.setProviderName(QStringLiteral("provONLINEUSERS"));
    cdsUSERS.setRemoteServer(&connection());
    addOnlineUserFields(cdsUSERS);
    cdsUSERS.addField(FieldDef::decimal(QStringLiteral("ISONLINE"), 15, 9));
    cdsUSERS.addField(FieldDef::text(QStringLiteral("EMAIL"), 100));
    refreshTimer.setInterval(30000);
    poll.setInterval(9000);
    connect(&refreshTimer, &QTimer::timeout, this, [this] { refreshUsers(); });
    connect(&poll, &QTimer::timeout, this, [this] { readMessages(); });
    connection().setURL(kernel.getSettings().getServiceURL());
    stopTimers();
    completeCreation();
}

TdmDIRECTMSG::~TdmDIRECTMSG() {
    *m_alive = false;
    m_processing = true;
}

template <typename Handler, typename... Args>
void TdmDIRECTMSG::raise(const Handler& handler, Args&&... args) {
    try {
        callHandler(handler, std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        // A window that fails to show a line must not cost the next ones.
        kernel().queueException(e);
    }
}

TConversation* TdmDIRECTMSG::findConversation(int peerId) {
    const QString key = QString::number(peerId);
    for (const auto& [peer, conversation] : m_conversations) {
        if (peer == key) {
            return conversation.get();
        }
    }
    return nullptr;
}

void TdmDIRECTMSG::getUserName(int userId, QString& name) {
    if (userId == -1) {
        name = QStringLiteral("SYSTEM");
        return;
    }
    if (!cdsUSERS.isActive() || !RunningOpens().empty()) {
        return; // not loaded yet, or being reloaded on another thread
    }
    cdsUSERS.disableControls();
    const dataset::Bookmark mark = cdsUSERS.bookmark();
    if (cdsUSERS.locate(QStringLiteral("USER_ID"), {userId})) {
        name = QStringLiteral("%1 %2").arg(cdsUSERS.fieldByName(u"FIRST_NAME").asString(),
                                           cdsUSERS.fieldByName(u"LAST_NAME").asString());
    }
    if (cdsUSERS.bookmarkValid(mark)) {
        cdsUSERS.gotoBookmark(mark);
    }
    cdsUSERS.enableControls();
}

int TdmDIRECTMSG::getSelectedUserID() {
    return cdsUSERS.fieldByName(u"USER_ID").asInteger();
}

void TdmDIRECTMSG::refreshUsers() {
    const std::lock_guard lock(Lock());
    refreshTimer.stop();
    for (const auto& [name, thread] : RunningOpens()) {
        if (name == cdsUSERS.name()) {
            return; // its end starts the next 30 s
        }
    }
    openDataSet(true, cdsUSERS, connection().URL(), CursorShape::Default,
                QStringLiteral("Opening Users"));
}

void TdmDIRECTMSG::afterOpen(dataset::ClientDataSet& dataSet) {
    if (&dataSet == &cdsUSERS) {
        // Kept apart from the dataset, which the next reload refills on another thread.
        m_listedUsers.clear();
        const int field = cdsUSERS.findField(u"USER_ID");
        for (int row = 0; field >= 0 && row < cdsUSERS.recordCount(); ++row) {
            bool ok = false;
            const int id = cdsUSERS.displayText(row, field).toInt(&ok);
            if (ok) {
                m_listedUsers.insert(id);
            }
        }
        refreshTimer.start();
    }
}

void TdmDIRECTMSG::startTimers() {
    refreshTimer.start();
    poll.start();
}

void TdmDIRECTMSG::stopTimers() {
    refreshTimer.stop();
    poll.stop();
}

bool TdmDIRECTMSG::isBusy() const {
    return m_readsInFlight > 0 || m_sending || !m_pendingSends.empty();
}

void TdmDIRECTMSG::readMessages() {
    {
        const std::lock_guard lock(Lock());
        if (m_processing) {
            return;
        }
        try {
            if (kernel().checkSession()) {
                m_reading = true;
                if (m_sending) {
                    return; // read once the send is done
                }
                const TKVSessionInfo& session = kernel().getSessionInfo();
                std::shared_ptr<KVSoapServiceClient> service =
                    kernel().getSessionService(session.ValidationServer);
                const int receiverId = session.UserID;
                ++m_readsInFlight;
                QMetaObject::invokeMethod(
                    this,
                    [this, alive = m_alive, service, receiverId] {
                        if (!*alive) {
                            return;
                        }
                        TKVDirectMessageArray messages;
                        try {
                            messages = service->readPlatformMessages(receiverId);
                        } catch (const std::exception&) {
                            // Nothing is applied; the next poll asks again.
                        }
                        --m_readsInFlight;
                        readDone(messages);
                    },
                    Qt::QueuedConnection);
                return;
            }
        } catch (const std::exception&) {
            // As with a session that is gone: no read, and the next poll asks again.
        }
        // A read deferred behind a send ends here too, or the sends would wait for it for ever.
        m_reading = m_readsInFlight > 0;
    }
    sendNext();
}

void TdmDIRECTMSG::readDone(const TKVDirectMessageArray& messages) {
    m_reading = m_readsInFlight > 0;
    {
        const FlagScope processing(m_processing);
        for (const TKVDirectMessage& message : messages) {
            handleIncoming(message);
        }
    }
    sendNext();
}

void TdmDIRECTMSG::handleIncoming(const TKVDirectMessage& message) {
    const QString text = message.Msg.toString();
    if (text.startsWith(kCommandPrefix)) {
        handleCommand(message);
        return;
    }
    TConversation* conversation = findConversation(message.SenderID);
    const bool opens = conversation == nullptr;
    if (opens) {
        m_conversations.emplace_back(QString::number(message.SenderID),
                                     std::make_unique<TConversation>());
        conversation = m_conversations.back().second.get();
    }
    // A peer's first message opens the conversation and is its first line too: the window
    // shows only lines, and the text must not be lost.
    conversation->append(formatLine(message), std::make_unique<TKVDirectMessage>(message));
    if (opens) {
        raise(m_onNewConversation, this, message);
    } else {
        raise(m_onMessageReceived, this, message);
    }
}

void TdmDIRECTMSG::handleCommand(const TKVDirectMessage& message) {
    stopTimers();
    const QString text = message.Msg.toString();
    const qsizetype amp = text.indexOf(u'&');
    const QString command = (amp < 0 ? text.mid(1) : text.mid(1, amp - 1)).toUpper();
    bool ok = false;
    const int argument = amp < 0 ? 0 : text.mid(amp + 1).toInt(&ok, 10);
    // Only a command that names its own sender counts, and only from a user of the list the
    // platform gives: nobody else gets an answer that says this user is online, or a window.
    if (ok && argument == message.SenderID && m_listedUsers.contains(message.SenderID)) {
        if (command == u"CMD_REQ_SESSION") {
            sendMessage(message.SenderID,
                        kAcknowledgeSession.arg(kernel().getSessionInfo().UserID));
        } else if (command == u"CMD_ACK_SESSION") {
            openSessionWith(message.SenderID);
        }
    }
    startTimers();
}

void TdmDIRECTMSG::openSessionWith(int peerId) {
    if (findConversation(peerId) != nullptr) {
        return;
    }
    const TKVSessionInfo& session = kernel().getSessionInfo();
    TKVDirectMessage opening;
    opening.SenderID = peerId;
    opening.ReceiverID = session.UserID;
    opening.SenderValServer = session.ValidationServer;
    opening.Msg = kOpeningSession;
    opening.TimeSent = QDateTime::currentDateTimeUtc();
    // Opened here, not by a text of the peer's: no line yet.
    m_conversations.emplace_back(QString::number(peerId), std::make_unique<TConversation>());
    raise(m_onNewConversation, this, opening);
}

void TdmDIRECTMSG::requestSession(int peerId) {
    sendMessage(peerId, kRequestSession.arg(kernel().getSessionInfo().UserID));
}

void TdmDIRECTMSG::sendMessage(int receiverId, const QString& text) {
    const TKVSessionInfo& session = kernel().getSessionInfo();
    PendingSend send{receiverId, text, session.SessionID, session.UserID};
    if (send.sessionId.isEmpty()) {
        // Kept, it would go out in whichever login comes next.
        showOwnLine(send, kNotLoggedIn);
        return;
    }
    m_pendingSends.push_back(std::move(send));
    sendNext();
}

void TdmDIRECTMSG::sendNext() {
    // One at a time and never beside a read or inside the applying of results: the rest wait
    // in the order they were given and go when these are done. A send that cannot start is
    // dropped and the next one tried.
    while (!m_processing && !m_sending && !m_reading && !m_pendingSends.empty()) {
        const PendingSend next = m_pendingSends.front();
        m_pendingSends.pop_front();
        startSend(next);
    }
}

void TdmDIRECTMSG::startSend(const PendingSend& send) {
    const TKVSessionInfo& session = kernel().getSessionInfo();
    if (send.sessionId != session.SessionID) {
        // Typed by whoever was logged in then: never sent as someone else, nor in a new login.
        showOwnLine(send, session.SessionID.isEmpty() ? kNotLoggedIn : kEarlierLogin);
        return;
    }
    std::shared_ptr<KVSoapServiceClient> service;
    try {
        if (!kernel().checkSession()) {
            // The login is over: none of the waiting texts can go any more.
            dropSends(send, kNotLoggedIn);
            return;
        }
        service = kernel().getSessionService(session.ValidationServer);
    } catch (const std::exception& e) {
        dropSends(send, QString::fromUtf8(e.what()));
        return;
    }
    m_sending = true;
    const int senderId = session.UserID;
    const QString senderServer = session.ValidationServer;
    QMetaObject::invokeMethod(
        this,
        [this, alive = m_alive, service, senderId, senderServer, send] {
            if (!*alive) {
                return;
            }
            QString failure;
            try {
                service->sendPlatformMessage(senderId, senderServer, send.receiverId, send.text);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            sendDone(send, failure);
        },
        Qt::QueuedConnection);
}

void TdmDIRECTMSG::dropSends(const PendingSend& send, const QString& failure) {
    std::deque<PendingSend> dropped;
    dropped.swap(m_pendingSends);
    dropped.push_front(send);
    for (const PendingSend& each : dropped) {
        showOwnLine(each, failure);
    }
}

void TdmDIRECTMSG::showOwnLine(const PendingSend& send, const QString& failure) {
    const FlagScope processing(m_processing);
    TConversation* conversation = findConversation(send.receiverId);
    if (conversation == nullptr) {
        return;
    }
    TKVDirectMessage own;
    own.ReceiverID = send.receiverId;
    own.SenderID = send.senderId;
    own.Msg = send.text;
    own.TimeSent = QDateTime::currentDateTimeUtc();
    QString line = formatLine(own);
    if (!failure.isEmpty()) {
        line += QStringLiteral("  (not delivered: %1)").arg(failure);
    }
    conversation->append(line);
    raise(m_onConversationChanged, this);
}

void TdmDIRECTMSG::sendDone(const PendingSend& send, const QString& failure) {
    showOwnLine(send, failure);
    m_sending = false;
    if (!m_pendingSends.empty() && !m_reading) {
        sendNext();
    } else {
        readMessages();
    }
}

QString TdmDIRECTMSG::formatLine(const TKVDirectMessage& message) {
    const QDateTime local = message.TimeSent.toLocalTime();
    const QLocale locale; // the system's, unless the program chose another
    QString when = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0)) {
        when += u' ' + locale.toString(local.time(), QLocale::LongFormat);
    }
    QString name;
    getUserName(message.SenderID, name);
    return QStringLiteral("[%1] %2> %3").arg(when, name, message.Msg.toString());
}

IDirectMsg* DirectMsg() {
    static TdmDIRECTMSG* instance = nullptr;
    if (instance == nullptr) {
        IKVEBIZKERNEL* kernel = kernelReference();
        if (kernel == nullptr) {
            return nullptr;
        }
        try {
            // Lives until the program ends, as the kernel does.
            instance = new TdmDIRECTMSG(*kernel);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return instance;
}

} // namespace kv

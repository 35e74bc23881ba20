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

// Sets flag for the life of the scope and clears it on every way out.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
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
    const std::lock_guard lock(Lock());
    if (m_processing) {
        return;
    }
    try {
        if (!kernel().checkSession()) {
            return;
        }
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
    } catch (const std::exception&) {
        m_reading = false;
    }
}

void TdmDIRECTMSG::readDone(const TKVDirectMessageArray& messages) {
    m_reading = false;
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
    // Only a command that names its own sender counts.
    if (ok && argument == message.SenderID) {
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
    m_pendingSends.push_back({receiverId, text});
    sendNext();
}

void TdmDIRECTMSG::sendNext() {
    // One at a time and never beside a read or inside the applying of results: the rest wait
    // in the order they were given and go when these are done.
    if (m_processing || m_sending || m_reading || m_pendingSends.empty()) {
        return;
    }
    const PendingSend next = m_pendingSends.front();
    m_pendingSends.pop_front();
    startSend(next);
}

void TdmDIRECTMSG::startSend(const PendingSend& send) {
    try {
        if (!kernel().checkSession()) {
            m_pendingSends.clear(); // logged off: there is nobody to send as
            return;
        }
        m_sending = true;
        const TKVSessionInfo& session = kernel().getSessionInfo();
        std::shared_ptr<KVSoapServiceClient> service =
            kernel().getSessionService(session.ValidationServer);
        const int senderId = session.UserID;
        const QString senderServer = session.ValidationServer;
        QMetaObject::invokeMethod(
            this,
            [this, alive = m_alive, service, senderId, senderServer, send] {
                if (!*alive) {
                    return;
                }
                try {
                    service->sendPlatformMessage(senderId, senderServer, send.receiverId,
                                                 send.text);
                } catch (const std::exception&) {
                    // As a failed send always was: the line still shows.
                }
                sendDone(send);
            },
            Qt::QueuedConnection);
    } catch (const std::exception&) {
        m_sending = false;
    }
}

void TdmDIRECTMSG::sendDone(const PendingSend& send) {
    {
        const FlagScope processing(m_processing);
        if (TConversation* conversation = findConversation(send.receiverId)) {
            TKVDirectMessage own;
            own.ReceiverID = send.receiverId;
            own.SenderID = kernel().getSessionInfo().UserID;
            own.Msg = send.text;
            own.TimeSent = QDateTime::currentDateTimeUtc();
            conversation->append(formatLine(own));
            raise(m_onConversationChanged, this);
        }
    }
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

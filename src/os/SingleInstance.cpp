/*
 * Decides through a lock file whether this process is the first of its name in a folder, and lets
 * later processes reach that first one over a local socket. start() takes the lock and then opens
 * the socket; each connection goes to serve(), which turns what the peer sent into one of two
 * signals. Connections are handled in the event loop, so the first instance must be running one to
 * answer.
 */
#include "SingleInstance.h"

#include "common/Exceptions.h"
#include "os/PrivateFolder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace kv {

const QString SingleInstance::kAnotherInstanceMessage = QStringLiteral(
    "Another instance of this application appears to be running. You must \r\nclose any "
    "previous instances before continuing. ");

// The parent is set only after the search, since an object already parented would find itself
// among the owner's children and throw. A null owner skips the check.
SingleInstance::SingleInstance(QObject* owner, QString name, QString folder, Reporter report)
    : QObject(nullptr), m_name(std::move(name)), m_folder(std::move(folder)),
      m_report(std::move(report)) {
    if (owner != nullptr) {
        if (owner->findChild<SingleInstance*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
            throw Exception(QStringLiteral("OneInstance component duplicated in ") +
                            owner->objectName());
        }
        setParent(owner);
    }
}

// The socket closes while the lock is still held. In the other order a newcomer could take the
// lock and listen on the same path just before this close removes the socket file.
SingleInstance::~SingleInstance() {
    if (m_server != nullptr) {
        m_server->close();
    }
    if (m_lock) {
        m_lock->unlock();
    }
}

QString SingleInstance::defaultFolder() {
    // Never Qt's fallback in the shared temporary folder: a lock another user planted there
    // would pass for a running instance.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        return runtime;
    }
    return userOwnFolder();
}

QString SingleInstance::socketPath() const {
    return m_folder + u'/' + m_name + QStringLiteral(".instance");
}

void SingleInstance::reportFailure(const QString& what, const QString& detail) const {
    if (m_report) {
        m_report(Exception(what + QStringLiteral(" An Exception was raised ") +
                           QStringLiteral("with the message : ") + detail));
    }
}

bool SingleInstance::start() {
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(m_folder + u'/' + m_name + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a lock whose process has ended is stale
    // A wait of 0 makes the attempt return at once. LockFailedError means another process holds
    // the lock; other errors leave the question open, yet they count as a second instance too.
    if (!m_lock->tryLock(0)) {
        m_second = true;
        if (m_lock->error() == QLockFile::LockFailedError) {
            if (m_report) {
                m_report(Exception(kAnotherInstanceMessage));
            }
        } else {
            reportFailure(
                QStringLiteral("Unable to verify that Mutex already exists!"),
                QStringLiteral("the lock file %1 cannot be opened").arg(m_lock->fileName()));
        }
        m_lock.reset();
        return false;
    }
    m_server = new QLocalServer(this);
    // This must follow the lock: holding it means no running instance listens here, so the removal
    // cannot cut one off.
    QLocalServer::removeServer(socketPath()); // left by an instance that did not end cleanly
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        reportFailure(QStringLiteral("Unable to create Mutex!"), m_server->errorString());
        return true; // the lock holds; only activation by later instances is lost
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            serve(peer);
        }
    });
    return true;
}

void SingleInstance::serve(QLocalSocket* peer) {
    // A peer that says nothing asks for the front; one that sends a line gives a command. Only
    // this user can connect; a peer still says little and must not hold on for long.
    constexpr qint64 kMaxCommand = 1024;
    struct Exchange {
        QByteArray received;
        bool tooLong = false;
        bool done = false;
    };
    const auto exchange = std::make_shared<Exchange>();
    // Called by the disconnected signal or directly at the end of serve(); done keeps a second
    // call from emitting again.
    const auto finish = [this, peer, exchange] {
        if (exchange->done) {
            return;
        }
        exchange->done = true;
        peer->deleteLater();
        const QByteArray line = exchange->received.trimmed();
        // Trimming drops a closing newline, so "a\n" passes as "a", while "a\nb" is dropped as
        // more than one line.
        if (exchange->tooLong || line.contains('\n')) {
            return;
        }
        if (line.isEmpty()) {
            Q_EMIT activationRequested();
        } else {
            Q_EMIT commandReceived(QString::fromUtf8(line));
        }
    };
    connect(peer, &QLocalSocket::readyRead, this, [peer, exchange] {
        // Asks for at most one byte beyond the limit: with 1000 bytes held it reads up to 25, and
        // a total of 1025 marks the command as too long. The flag is set before abort(), which can
        // lead straight into finish.
        exchange->received.append(peer->read(kMaxCommand + 1 - exchange->received.size()));
        if (exchange->received.size() > kMaxCommand) {
            exchange->tooLong = true;
            peer->abort();
        }
    });
    connect(peer, &QLocalSocket::disconnected, this, finish);
    QTimer::singleShot(5000, peer, [peer] { peer->abort(); });
    // activateFirstInstance() hangs up at once, so the peer may be gone before its disconnected
    // signal was connected, and finish would then not be called.
    if (peer->state() != QLocalSocket::ConnectedState) {
        finish();
    }
}

// Connects and hangs up without sending, which serve() takes as a request for the front. It waits
// up to 2 seconds and gives up silently.
void SingleInstance::activateFirstInstance() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(2000)) {
        socket.disconnectFromServer();
    }
}

} // namespace kv

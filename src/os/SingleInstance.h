#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kv {

class Exception;

// Keeps a program to one running instance per user session: a lock file plays the named mutex,
// and the first instance listens on a local socket beside it so that a later instance can ask
// it to come to the front. At most one per owner object.
//
//   auto* single = new SingleInstance(window, u"kvebizcc"_s, runtimeFolder, reportFn);
//   if (!single->start()) { quit(); }           // the message went to reportFn
//   connect(single, &SingleInstance::activationRequested, window, &raiseWindow);
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using Reporter = std::function<void(const Exception&)>;

    static const QString kAnotherInstanceMessage;

    // Throws Exception "OneInstance component duplicated in <owner>" when owner already has one.
    SingleInstance(QObject* owner, QString name, QString folder, Reporter report);
    ~SingleInstance() override;

    // True when this is the only instance; otherwise reports why through the reporter.
    bool start();
    // True after start() found another instance (or could not tell).
    bool isSecondInstance() const { return m_second; }
    // Asks the first instance to come to the front.
    void activateFirstInstance() const;
    // The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is the user's alone
    // (mode 0700), else the agent's folder in the user's cache or state folder (userOwnFolder).
    static QString defaultFolder();

Q_SIGNALS:
    // A later instance asked this one to come to the front.
    void activationRequested();
    // Another program of this user sent a line of text ("syscommand <window> <code>").
    void commandReceived(const QString& command);

private:
    void reportFailure(const QString& what, const QString& detail) const;
    void serve(QLocalSocket* peer);
    QString socketPath() const;

    QString m_name;
    QString m_folder;
    Reporter m_report;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_second = false;
};

} // namespace kv

/*
 * Runs a Python SMTP server as a child process and talks to it through a folder: the child gets
 * the folder as its argument, the port is read from a file there, and messages() reads the JSON
 * files that appear. start() has to succeed before port() means anything. The child's id is
 * positive only while there is a process left to reap.
 */
#include "support/SmtpSink.h"

#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

SmtpSink::SmtpSink(QString folder) : m_folder(std::move(folder)) {}

SmtpSink::~SmtpSink() {
    if (m_pid > 0) {
        // SIGKILL cannot be ignored, so the blocking wait that follows ends, and it leaves no
        // zombie behind.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool SmtpSink::hasEnded() {
    // WNOHANG makes this a poll. Once the child is reaped its id may be reused, so it is forgotten
    // here and the destructor cannot kill an unrelated process.
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
    }
    return m_pid <= 0;
}

bool SmtpSink::start() {
    // posix_spawn rather than QProcess: its vfork-style start runs no fork handlers, which
    // ThreadSanitizer would otherwise take for the parent's own.
    QByteArray python = KVEBIZ_TEST_PYTHON; // Debian's: the one python3-aiosmtpd is for
    QByteArray script = KVEBIZ_TEST_SUPPORT "/smtp_sink.py";
    QByteArray folder = QFile::encodeName(m_folder);
    char* argv[] = {python.data(), script.data(), folder.data(), nullptr};
    if (const int rc = posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ); rc != 0) {
        m_pid = -1;
        m_error = QStringLiteral("cannot start %1: %2")
                      .arg(QString::fromUtf8(python), QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    const QString portFile = QDir(m_folder).filePath(QStringLiteral("port"));
    // Waiting for either event lets a child that dies early, for instance on a failed import, end
    // the wait at once instead of after 20 seconds.
    waitUntil([&] { return QFile::exists(portFile) || hasEnded(); }, 20000);
    QFile file(portFile);
    if (hasEnded() || !file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the SMTP server did not start (is python3-aiosmtpd installed? "
                                 "its errors are above)");
        return false;
    }
    // toUShort() gives 0 for empty text or a number above 65535, such as 70000, and start() then
    // returns false.
    m_port = file.readAll().trimmed().toUShort();
    return m_port != 0;
}

QList<QJsonObject> SmtpSink::messages() const {
    QList<QJsonObject> result;
    const QDir dir(m_folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            result.append(QJsonDocument::fromJson(file.readAll()).object());
        }
    }
    return result;
}

quint16 closedLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    // The port has to be read before close(), after which serverPort() gives 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

MailSettings SmtpSink::mailSettings(quint16 port) {
    MailSettings m;
    m.reportRecipient = QStringLiteral("reports@example.com");
    m.defaultSender = QStringLiteral("agent@example.com");
    m.companyMailServer = QStringLiteral("127.0.0.1");
    m.publicMailServer = QStringLiteral("127.0.0.1");
    m.companyAddressRange = QStringLiteral("203.0.");
    m.port = port;
    return m;
}

} // namespace kv::test

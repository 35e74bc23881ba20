/*
 * Accepts connections one at a time on a loopback port, reads one request from each, records it if
 * it arrived whole, hands it to the answer callback and closes the socket. This runs on a single
 * thread, started by the constructor and joined by the destructor. Waits for sockets are short
 * polls with a look at the stop flag in between, so shutdown does not hang on an idle client. The
 * mutex guards the request list, which tests read from their own thread, and serves the condition
 * variable that wakes a paused answer.
 */
#include "RawHttpServer.h"

#include "common/Exceptions.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {

namespace {

// How often the server's thread looks whether it is to stop.
constexpr int kPollMilliseconds = 50;
// A request that has not arrived whole by then is dropped.
constexpr int kRequestMilliseconds = 10000;

} // namespace

bool RawHttpServer::Connection::send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (m_server.stopping()) {
            return false;
        }
        // The kernel may take fewer bytes than offered, so the loop goes on from done.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the test process.
        const ssize_t n = ::send(m_socket, bytes.constData() + done,
                                 static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool RawHttpServer::Connection::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_server.m_mutex);
    // wait_for returns the predicate's last value, true when stopping, hence the negation.
    return !m_server.m_stopped.wait_for(lock, duration, [this] { return m_server.stopping(); });
}

RawHttpServer::RawHttpServer(Answer answer) : m_answer(std::move(answer)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname below reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        if (m_listener >= 0) {
            ::close(m_listener);
        }
        throw EOSError(
            QStringLiteral("%1, %2").arg(error).arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    m_port = ntohs(address.sin_port);
    // Started last, since serve() uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    {
        // The flag changes under the mutex so that a pause() that has just found it false cannot
        // miss the wake-up and sleep out its duration.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    // The listener is closed only after the join, because serve() polls it until it ends.
    m_thread.join();
    ::close(m_listener);
}

QString RawHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<RawHttpServer::Request> RawHttpServer::requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void RawHttpServer::serve() {
    while (!stopping()) {
        pollfd listener{m_listener, POLLIN, 0};
        if (::poll(&listener, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        Request request;
        if (readRequest(socket, request)) {
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in requests().
                const std::lock_guard lock(m_mutex);
                m_requests.append(request);
            }
            Connection connection(*this, socket);
            m_answer(request, connection);
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
}

bool RawHttpServer::readRequest(int socket, Request& request) {
    QByteArray received;
    qsizetype headEnd = -1;
    qsizetype bodyLength = 0;
    // One deadline covers the whole request; arriving bytes do not extend it.
    const QDeadlineTimer deadline(kRequestMilliseconds);
    while (!stopping() && !deadline.hasExpired()) {
        if (headEnd < 0) {
            headEnd = received.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // Splitting at the line feed leaves a carriage return on the lines, which
                // trimmed() removes.
                const QList<QByteArray> lines = received.left(headEnd).split('\n');
                request.requestLine = lines.first().trimmed();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0) {
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                               lines[i].mid(colon + 1).trimmed());
                    }
                }
                // Without a Content-Length the request is complete at the blank line.
                bodyLength = request.headers.value("content-length", "0").toLongLong();
            }
        }
        // The 4 is the length of the blank-line mark. With headEnd 50 and a body of 4 bytes, the
        // request is whole at 58 bytes received.
        if (headEnd >= 0 && received.size() - headEnd - 4 >= bodyLength) {
            request.body = received.mid(headEnd + 4, bodyLength);
            return true;
        }
        pollfd peer{socket, POLLIN, 0};
        if (::poll(&peer, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        received.append(buffer, n);
    }
    return false;
}

} // namespace kv::test

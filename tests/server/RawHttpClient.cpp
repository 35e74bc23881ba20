/*
 * Talks to a server over a plain TCP socket, so a test decides which bytes go out and when.
 * readAnswer and closedWithin both gather input through readSome into one buffer, from which
 * readAnswer cuts whole answers and leaves the rest. A failed send only marks the connection
 * closed; the descriptor stays open until a read meets its end, so bytes that already arrived can
 * still be read.
 */
#include "RawHttpClient.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kv::test {

namespace {

sockaddr_in loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

} // namespace

RawHttpClient::RawHttpClient(int port, const char* source) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free local port; binding fixes only the address the server
    // sees.
    const sockaddr_in from = loopback(source, 0);
    const sockaddr_in to = loopback("127.0.0.1", port);
    if (m_socket < 0 ||
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "cannot connect from " << source << " to port " << port << ": "
                      << std::strerror(errno);
        m_closed = true;
    }
}

RawHttpClient::~RawHttpClient() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool RawHttpClient::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (!m_closed && sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail instead of raising SIGPIPE, which
        // would end the test process.
        const ssize_t n = ::send(m_socket, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_closed = true;
            break;
        }
        sent += n;
    }
    return !m_closed;
}

bool RawHttpClient::readSome(std::chrono::milliseconds timeout) {
    if (m_closed && m_socket < 0) {
        return false;
    }
    pollfd p{m_socket, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char buffer[64 * 1024];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    // Zero is an orderly close; an error such as a reset counts as one too. The -1 is what
    // closedWithin waits for and keeps the destructor from closing the descriptor twice.
    if (n <= 0) {
        m_closed = true;
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    m_received.append(buffer, n);
    return true;
}

bool RawHttpClient::closedWithin(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (m_socket >= 0) {
        // Rounded up so the last fraction of a millisecond is not spun through, and clamped below
        // because poll waits forever on a negative timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        readSome(std::max(left, std::chrono::milliseconds(0)));
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
    }
    return m_socket < 0;
}

QByteArray RawHttpClient::readAnswer(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const qsizetype headerEnd = m_received.indexOf("\r\n\r\n");
        if (headerEnd >= 0) {
            const QByteArray headers = m_received.left(headerEnd).toLower();
            const qsizetype at = headers.indexOf("\r\ncontent-length:");
            const qsizetype length =
                at < 0 ? 0
                       : headers.mid(at + 17, headers.indexOf("\r\n", at + 2) - at - 17)
                             .trimmed()
                             .toLongLong();
            // With the blank line at 40 and a length of 5, the answer is 49 bytes. Without a
            // length header it ends at the blank line.
            if (m_received.size() >= headerEnd + 4 + length) {
                const QByteArray answer = m_received.left(headerEnd + 4 + length);
                m_received.remove(0, answer.size());
                return answer;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left)) {
            // The partial bytes leave the buffer too, so received() no longer shows them.
            return std::exchange(m_received, QByteArray());
        }
    }
}

int portOf(const QString& url) {
    return QUrl(url).port();
}

int statusOf(const QByteArray& answer) {
    if (!answer.startsWith("HTTP/1.")) {
        return 0;
    }
    // The code sits at offset 9, behind the eight-character version and a space; toInt gives 0 if
    // it is no number.
    return answer.mid(9, 3).toInt();
}

QByteArray postRequest(const QString& path, const QByteArray& body) {
    return "POST " + path.toUtf8() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace kv::test

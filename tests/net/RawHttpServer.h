#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kv::test {

// A loopback HTTP server on bare sockets, so that a test writes every byte of an answer: a
// status line without a reason phrase, a body dripped a byte at a time. Each connection carries
// one request, answered on the server's thread; the connection closes after the answer.
//
//   RawHttpServer server([](const RawHttpServer::Request&, RawHttpServer::Connection& c) {
//       c.send("HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
//   });
class RawHttpServer {
public:
    struct Request {
        QByteArray requestLine;               // "GET /path HTTP/1.1"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // The answering end of one connection.
    class Connection {
    public:
        Connection(RawHttpServer& server, int socket) : m_server(server), m_socket(socket) {}
        // Writes bytes; false once the client has gone or the server is stopping.
        bool send(const QByteArray& bytes);
        // Waits for duration; false when the server stops meanwhile.
        bool pause(std::chrono::milliseconds duration);

    private:
        RawHttpServer& m_server;
        int m_socket;
    };

    using Answer = std::function<void(const Request& request, Connection& connection)>;

    explicit RawHttpServer(Answer answer);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // http://127.0.0.1:<port><path>
    QString url(const QString& path = QStringLiteral("/")) const;
    // The requests received so far, oldest first.
    QList<Request> requests() const;

private:
    void serve();
    // Reads one request from socket; false when it does not arrive whole.
    bool readRequest(int socket, Request& request);
    bool stopping() const { return m_stop.load(); }

    Answer m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    QList<Request> m_requests;
    std::thread m_thread;
};

} // namespace kv::test

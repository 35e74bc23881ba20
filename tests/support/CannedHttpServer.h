#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

namespace kv::test {

// A loopback HTTP server inside the test that answers every POST with a canned answer and
// keeps the last request, so a test can compare what the client really sent.
class CannedHttpServer {
public:
    struct Request {
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    CannedHttpServer();
    ~CannedHttpServer();

    // The answer to the next requests.
    void answer(int status, QByteArray body, QByteArray contentType = "text/xml; charset=utf-8");
    QString url(const QString& path = QStringLiteral("/soap")) const;
    int port() const { return m_port; }
    Request lastRequest() const;
    int requestCount() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType;
    Request m_last;
    int m_count = 0;
};

} // namespace kv::test

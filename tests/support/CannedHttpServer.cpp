/*
 * Runs an HTTP server on a thread of its own and shares the answer and the recorded request with
 * the test's thread under one mutex. The handler copies each POST into the record and replies with
 * what answer() stored last. The constructor returns only once the loop runs; the destructor stops
 * the loop and then joins the thread.
 */
#include "support/CannedHttpServer.h"

#include <chrono>
#include <httplib.h>

namespace kv::test {

CannedHttpServer::CannedHttpServer() : m_server(std::make_unique<httplib::Server>()) {
    m_server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        m_last =
            Request{QByteArray::fromStdString(req.path), {}, QByteArray::fromStdString(req.body)};
        for (const auto& [name, value] : req.headers) {
            // Lower-case keys make lookups independent of the client's spelling; of a repeated
            // header one value remains, because insert() replaces.
            m_last.headers.insert(QByteArray::fromStdString(name).toLower(),
                                  QByteArray::fromStdString(value));
        }
        ++m_count;
        res.status = m_status;
        res.set_content(m_body.toStdString(), m_contentType.toStdString());
    });
    m_server->set_keep_alive_max_count(1); // no idle connection keeps stop() waiting
    // Binding before the thread starts fixes the port, so url() needs no lock to read it.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread listening for ever.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CannedHttpServer::~CannedHttpServer() {
    m_server->stop();
    m_thread.join();
}

void CannedHttpServer::answer(int status, QByteArray body, QByteArray contentType) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
    m_contentType = std::move(contentType);
}

QString CannedHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

CannedHttpServer::Request CannedHttpServer::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

int CannedHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace kv::test

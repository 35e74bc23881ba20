#pragma once

#include <QString>

#include <cstddef>

namespace kv::net {

// How many connections the HTTP layer opens at once to one server, for HTTP/1.1 and HTTP/1.0
// servers alike. Setting it first prepares the TLS library for the process. Throws EOSError
// "<code>, <text>" when the limit is not a positive number.
void setMaxConnectionsPerServer(int limit);
int maxConnectionsPerServer();

// The connection cache the transfers of the calling thread share (a CURLSH*), so a connection
// to a server is reused by the thread's next request. Each thread has its own: libcurl cannot
// share one between threads safely.
void* sharedConnectionCache();

// Holds one of the connections allowed to a server for as long as it lives; waits while the
// server's limit is used up. Every transfer of the HTTP layer holds one.
class ServerConnectionSlot {
public:
    explicit ServerConnectionSlot(QString server);
    ~ServerConnectionSlot();
    ServerConnectionSlot(const ServerConnectionSlot&) = delete;
    ServerConnectionSlot& operator=(const ServerConnectionSlot&) = delete;

    // Connections to server held now.
    static std::size_t inUse(const QString& server);

private:
    QString m_server;
};

} // namespace kv::net

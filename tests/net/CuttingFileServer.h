#pragma once

#include "net/RawHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

namespace kv::test {

// A download's server double on RawHttpServer: serves one body with the validators it is given,
// cuts the connection half way through each of its first `cuts` answers, and answers a single
// "bytes=N-" range with 206 (416 past the end) when If-Range is absent or names the current
// version, unless it is told to ignore ranges (then every answer is the whole 200).
//
//   CuttingFileServer::Options options;
//   options.body = bytes;
//   CuttingFileServer server(options);
//   downloadResuming(http, server.url(), target);   // two requests: 200 cut, then 206
class CuttingFileServer {
public:
    struct Options {
        QByteArray body;
        QByteArray etag = "\"v1\"";
        QByteArray lastModified; // none unless given
        QByteArray date;         // none unless given
        int cuts = 1;
        bool honoursRanges = true;
    };

    explicit CuttingFileServer(Options options);

    QString url() const { return m_server.url(QStringLiteral("/file")); }
    QList<RawHttpServer::Request> requests() const { return m_server.requests(); }
    // Serves another version from the next request on.
    void replace(const QByteArray& body, const QByteArray& etag);

private:
    void answer(const RawHttpServer::Request& request, RawHttpServer::Connection& connection);

    std::mutex m_mutex;
    Options m_options;      // guarded by m_mutex
    int m_answered = 0;     // guarded by m_mutex
    RawHttpServer m_server; // last: serves once the rest is ready
};

} // namespace kv::test

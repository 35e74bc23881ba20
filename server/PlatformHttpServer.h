#pragma once

#include "common/Exceptions.h"
#include "server/PlatformLog.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv::platform {

class SoapDispatcher;

// The server could not start: a certificate that does not load, an address it cannot bind.
KV_DECLARE_EXCEPTION(EPlatformServerError, Exception);

// The certificate and private key (PEM files) that make the server speak HTTPS.
struct TlsFiles {
    QString certFile;
    QString keyFile;
};

// What clients may take of the server. Connections are watched by a few threads that never
// wait for a client; a request reaches a worker only once it has arrived whole, so clients that
// send slowly hold connections, never workers.
struct HttpLimits {
    // A request must arrive whole (headers and body) within this time of the connection's
    // opening or of the previous answer on it; the connection is closed otherwise.
    std::chrono::seconds requestTime{30};
    // A connection on which nothing moves for this long is closed, also while an answer goes out.
    std::chrono::seconds idleTime{60};
    // Connections open at once in all, and from one client address.
    unsigned connections = 4000;
    unsigned connectionsPerAddress = 64;
    // Threads that answer whole requests; 0: twice the processors, at least 4.
    unsigned workers = 0;
};

// The platform's HTTP(S) front: POSTs on the service paths go to the SOAP dispatcher, each
// request is logged as one line (never a password or session id).
//
//   PlatformHttpServer server(dispatcher);
//   int port = server.bind(QStringLiteral("127.0.0.1"), 0);
//   server.start();   // serves in threads of its own until stop()
class PlatformHttpServer {
public:
    // Request bodies larger than this are refused with 413: with a length at once, chunked as
    // soon as the body grows past it, and the connection is closed without reading the rest.
    static constexpr size_t kMaxRequestSize = 16 * 1024 * 1024;

    // Serves dispatcher (which must outlive the server); HTTPS with tls. An empty log writes
    // to standard error. Throws EPlatformServerError when the certificate or key cannot be used.
    explicit PlatformHttpServer(const SoapDispatcher& dispatcher,
                                const std::optional<TlsFiles>& tls = std::nullopt, LogSink log = {},
                                const HttpLimits& limits = {});
    ~PlatformHttpServer();
    PlatformHttpServer(const PlatformHttpServer&) = delete;
    PlatformHttpServer& operator=(const PlatformHttpServer&) = delete;

    // The file a GET path stands for; none when it stands for none. Called on a worker thread,
    // so it may ask the store.
    using FileResolver = std::function<std::optional<QString>(const QString& path)>;
    // Adds a route for GET and HEAD: resolve gets the request's percent-decoded path (the query
    // aside) and gives the file to answer with, streamed as application/octet-stream. The file
    // is opened without following a link and must be a regular file. Routes are asked in the
    // order they were added; a path that none resolves, or whose file cannot be opened, is
    // answered 404. Before start() only.
    //
    //   server.serveFiles(filesUnder(QStringLiteral("/pricat/"), resolveName));
    void serveFiles(FileResolver resolve);

    // Binds to host and port (0: any free port); returns the port bound. Throws
    // EPlatformServerError when the address is in use (whoever holds it) or not this machine's.
    int bind(const QString& host, int port);
    // Serves in background threads until stop().
    void start();
    // Stops serving; the requests in progress are answered first.
    void stop();
    // The base address clients use: "http://127.0.0.1:8642".
    QString url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether path is one of the SOAP service's paths (letter case aside).
bool isSoapServicePath(const QString& path);

// A route for PlatformHttpServer::serveFiles that answers prefix + NAME with the file
// resolveName gives for NAME, where NAME is not empty and holds no "/"; prefix starts and ends
// with "/".
PlatformHttpServer::FileResolver
filesUnder(const QString& prefix,
           std::function<std::optional<QString>(const QString& name)> resolveName);

} // namespace kv::platform

#pragma once

#include "common/Exceptions.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace httplib {
class Server;
} // namespace httplib

namespace kv::platform {

class SoapDispatcher;

// The server could not start: a certificate that does not load, an address it cannot bind.
KV_DECLARE_EXCEPTION(EPlatformServerError, Exception);

// The certificate and private key (PEM files) that make the server speak HTTPS.
struct TlsFiles {
    QString certFile;
    QString keyFile;
};

// The platform's HTTP(S) front: POSTs on the service paths go to the SOAP dispatcher, each
// request is logged as one line (never a password or session id).
//
//   PlatformHttpServer server(dispatcher);
//   int port = server.bind(QStringLiteral("127.0.0.1"), 0);
//   server.start();   // serves in a thread of its own until stop()
class PlatformHttpServer {
public:
    // Receives one log line per request, without its line end.
    using LogSink = std::function<void(const QString& line)>;
    // Request bodies larger than this are refused with 413.
    static constexpr size_t kMaxRequestSize = 16 * 1024 * 1024;

    // Serves dispatcher (which must outlive the server); HTTPS with tls. An empty log writes
    // to standard error.
    explicit PlatformHttpServer(const SoapDispatcher& dispatcher,
                                const std::optional<TlsFiles>& tls = std::nullopt,
                                LogSink log = {});
    ~PlatformHttpServer();
    PlatformHttpServer(const PlatformHttpServer&) = delete;
    PlatformHttpServer& operator=(const PlatformHttpServer&) = delete;

    // The file a name under a served path stands for; none when there is no such file.
    using FileResolver = std::function<std::optional<QString>(const QString& name)>;
    // Answers GET prefix + NAME with the file resolve gives for NAME (the query aside), or 404.
    // prefix starts and ends with "/". Before start() only.
    void serveFiles(const QString& prefix, FileResolver resolve);

    // Binds to host and port (0: any free port); returns the port bound.
    int bind(const QString& host, int port);
    // Serves in a background thread until stop().
    void start();
    // Stops serving and waits for the requests in progress.
    void stop();
    // The base address clients use: "http://127.0.0.1:8642".
    QString url() const;

private:
    bool m_https;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    QString m_host;
    int m_port = 0;
};

// Whether path is one of the SOAP service's paths (letter case aside).
bool isSoapServicePath(const QString& path);

} // namespace kv::platform

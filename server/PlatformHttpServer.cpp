#include "PlatformHttpServer.h"

#include "server/SoapDispatcher.h"
#include "soap/SoapCodec.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <mutex>

namespace kv::platform {

namespace {

// The agent's releases used both spellings.
const char* const kServicePaths[] = {"/soap/kvsoapservice.dll/soap/ikvsoapservice",
                                     "/kvsoap/kvsoapservice.dll/soap/ikvsoapservice"};

const char* const kXmlContentType = "text/xml; charset=\"utf-8\"";
constexpr qsizetype kMaxLoggedText = 200;

// The SOAP operation of the request this thread answers, for its log line: the logger runs
// on the thread that handled the request, right after it.
thread_local QString t_operation;

// Text from the request made safe for a log line: printable, and not too long.
QString loggable(const QString& text) {
    QString result = text.left(kMaxLoggedText);
    for (QChar& c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'?';
        }
    }
    return result.isEmpty() ? QStringLiteral("-") : result;
}

void writeToStandardError(const QString& line) {
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool isSoapServicePath(const QString& path) {
    for (const char* servicePath : kServicePaths) {
        if (path.compare(QLatin1String(servicePath), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

PlatformHttpServer::PlatformHttpServer(const SoapDispatcher& dispatcher,
                                       const std::optional<TlsFiles>& tls, LogSink log)
    : m_https(tls.has_value()) {
    if (tls) {
        const QByteArray cert = tls->certFile.toLocal8Bit();
        const QByteArray key = tls->keyFile.toLocal8Bit();
        m_http = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
        if (!m_http->is_valid()) {
            throw EPlatformServerError(
                QStringLiteral("Cannot load the certificate \"%1\" with the key \"%2\"")
                    .arg(tls->certFile, tls->keyFile));
        }
    } else {
        m_http = std::make_unique<httplib::Server>();
    }
    if (!log) {
        log = &writeToStandardError;
    }
    m_http->set_payload_max_length(kMaxRequestSize);
    // Idle connections are kept briefly: enough for a client's next call, short enough that
    // stopping the server never waits long for them.
    m_http->set_keep_alive_timeout(1);
    // Answers go out as written: headers and body in separate writes must not wait for an ACK.
    m_http->set_tcp_nodelay(true);
    m_http->Post(".*", [&dispatcher](const httplib::Request& request, httplib::Response& response) {
        if (!isSoapServicePath(QString::fromUtf8(request.path))) {
            response.status = 404;
            return;
        }
        const SoapAnswer answer = dispatcher.dispatch(QByteArray::fromRawData(
            request.body.data(), static_cast<qsizetype>(request.body.size())));
        t_operation = answer.operation;
        response.status = answer.status;
        response.set_content(answer.body.constData(), static_cast<size_t>(answer.body.size()),
                             kXmlContentType);
    });
    m_http->set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                     std::exception_ptr) {
        const QByteArray fault = soap::Writer::fault(QStringLiteral("SOAP-ENV:Server"),
                                                     QStringLiteral("Internal server error"));
        response.status = 500;
        response.set_content(fault.constData(), static_cast<size_t>(fault.size()), kXmlContentType);
    });
    m_http->set_logger(
        [log = std::move(log)](const httplib::Request& request, const httplib::Response& response) {
            const QString operation = std::exchange(t_operation, QString());
            log(QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                         loggable(QString::fromUtf8(request.method)),
                         loggable(QString::fromUtf8(request.path)), loggable(operation))
                    .arg(response.status));
        });
}

PlatformHttpServer::~PlatformHttpServer() {
    stop();
}

void PlatformHttpServer::serveFiles(const QString& prefix, FileResolver resolve) {
    const std::string pattern = QRegularExpression::escape(prefix).toStdString() + "([^/]+)";
    m_http->Get(pattern, [resolve = std::move(resolve)](const httplib::Request& request,
                                                        httplib::Response& response) {
        const std::optional<QString> path =
            resolve(QString::fromUtf8(request.matches[1].str().c_str()));
        auto file = std::make_shared<std::ifstream>();
        if (path) {
            file->open(QFile::encodeName(*path).constData(), std::ios::binary | std::ios::ate);
        }
        if (!file->is_open()) {
            response.status = 404;
            return;
        }
        const auto size = static_cast<size_t>(file->tellg());
        file->seekg(0);
        // Streamed in pieces: a catalogue may be far larger than the memory it deserves.
        response.set_content_provider(
            size, "application/octet-stream",
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                char buffer[64 * 1024];
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                const auto got = static_cast<size_t>(file->gcount());
                return got > 0 && sink.write(buffer, got);
            });
    });
}

int PlatformHttpServer::bind(const QString& host, int port) {
    const std::string address = host.toStdString();
    const int bound = port == 0 ? m_http->bind_to_any_port(address)
                                : (m_http->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        throw EPlatformServerError(QStringLiteral("Cannot listen on %1:%2 (the address is in use "
                                                  "or not one of this machine's)")
                                       .arg(host)
                                       .arg(port));
    }
    m_host = host;
    m_port = bound;
    return bound;
}

void PlatformHttpServer::start() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([this, ended] {
        m_http->listen_after_bind();
        *ended = true;
    });
    // stop() has no effect before the server runs, so start() returns only once it does.
    while (!m_http->is_running()) {
        if (*ended) {
            m_thread.join();
            throw EPlatformServerError(
                QStringLiteral("The server could not start on %1:%2").arg(m_host).arg(m_port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PlatformHttpServer::stop() {
    if (m_thread.joinable()) {
        m_http->stop();
        m_thread.join();
    }
}

QString PlatformHttpServer::url() const {
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    return QStringLiteral("%1://%2:%3")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port);
}

} // namespace kv::platform

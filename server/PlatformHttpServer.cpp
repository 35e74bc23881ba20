#include "PlatformHttpServer.h"

#include "server/DeferredWrites.h"
#include "server/FileAnswer.h"
#include "server/HttpWorkerPool.h"
#include "server/ListenSocket.h"
#include "server/RequestDeadlines.h"
#include "server/SoapDispatcher.h"
#include "soap/SoapCodec.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gnutls/gnutls.h>
#include <memory>
#include <microhttpd.h>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The agent's releases used both spellings; the user menu's connection uses the third.
const char* const kServicePaths[] = {
    "/soap/kvsoapservice.dll/soap/ikvsoapservice", "/kvsoap/kvsoapservice.dll/soap/ikvsoapservice",
    "/soap/kvsoapservice.dll/soap/", "/soap/kvcat.dll/soap/icatalogueservice"};

const char* const kXmlContentType = "text/xml; charset=\"utf-8\"";
// Threads that watch the connections and answer light calls at once. A light call may wait
// for the store, which holds up the other connections of its thread: four keep that short
// without the threads queueing on the store's lock.
constexpr unsigned kConnectionThreads = 4;
// Whole requests waiting for a worker; beyond this the server answers 503 at once.
constexpr size_t kMaxQueuedRequests = 10000;
// Bodies up to this size are read on the connection's thread, to find light calls: reading
// a larger one would hold up the thread's other connections.
constexpr qsizetype kPreparedHereLimit = 16 * 1024;
// The costly calls' threads give way to the others: a niceness of 10 leaves them about a tenth
// of a processor that both want.
constexpr int kCostlyNiceness = 10;
// What a client hears when its body grows past the limit while it still sends.
constexpr char kTooLargeAnswer[] =
    "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// What MHD logs when a handler has it close a connection.
constexpr char kClosedByHandler[] = "Application reported internal error, closing connection.";
// Set on an MHD thread while it closes a connection on purpose, so that MHD's note of it is
// not logged as an error.
thread_local bool t_closingOnPurpose = false;
// How long stop() lets answers already worked out reach their clients.
constexpr auto kStopGrace = std::chrono::seconds(5);

QByteArray readPem(const QString& path, const char* what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EPlatformServerError(QStringLiteral("Cannot read the %1 \"%2\": %3")
                                       .arg(QString::fromLatin1(what), path, file.errorString()));
    }
    return file.readAll();
}

// Whether cert holds a certificate and key the private key that belongs to it.
bool isCertificateWithKey(const QByteArray& cert, const QByteArray& key) {
    BIO* certBio = BIO_new_mem_buf(cert.constData(), static_cast<int>(cert.size()));
    BIO* keyBio = BIO_new_mem_buf(key.constData(), static_cast<int>(key.size()));
    X509* x509 =
        certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* pkey =
        keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool matches = x509 != nullptr && pkey != nullptr && X509_check_private_key(x509, pkey);
    EVP_PKEY_free(pkey);
    X509_free(x509);
    BIO_free(keyBio);
    BIO_free(certBio);
    return matches;
}

enum class Route { Soap, File, NotFound };
enum class Stage { Receiving, Working, Answered };

// One request, from its headers to the end of its answer.
struct Request {
    MHD_Connection* connection = nullptr;
    RequestDeadlines::Connection* watched = nullptr;
    QString peer; // the client's address
    QString method;
    QString path; // percent-decoded
    Route route = Route::NotFound;
    Stage stage = Stage::Receiving;
    QByteArray body;
    qint64 received = 0; // the body's bytes so far, kept or not
    // The status of a refusal given by closing the connection, for the log.
    int refused = 0;
    // The answer, once worked out.
    int status = 0; // 0: none was sent
    QByteArray answer;
    const char* contentType = nullptr;
    int fileFd = -1;
    FileRequestHeaders fileHeaders; // read on MHD's thread, used by the worker
    FileValidators validators;
    FileAnswerPlan plan;
    QString operation;
};

// MHD leaves the path as it came; it is decoded here, so that no byte of it goes unseen.
size_t keepEscapes(void*, MHD_Connection*, char* text) {
    return std::strlen(text);
}

} // namespace

struct PlatformHttpServer::Impl {
    Impl(const SoapDispatcher& d, LogSink sink, const HttpLimits& l)
        : dispatcher(d), log(std::move(sink)), limits(l) {}

    const SoapDispatcher& dispatcher;
    LogSink log;
    HttpLimits limits;
    bool https = false;
    QByteArray certPem;
    QByteArray keyPem;
    std::vector<FileResolver> fileRoutes;
    int listenFd = -1; // owned by the daemon once it runs
    QString host;
    int port = 0;

    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<HttpWorkerPool> workers;
    // Costly calls (logins, whose password hash takes tens of milliseconds) are answered here,
    // at a lower priority: however many arrive, the other calls keep their workers and get the
    // processors first.
    std::unique_ptr<HttpWorkerPool> costlyWorkers;
    std::atomic<bool> stopping{false};
    std::atomic<int> working{0}; // requests handed to workers whose answers are not out yet

    RequestDeadlines deadlines{limits.requestTime, log};

    static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        auto* impl = static_cast<Impl*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* address =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            *socketContext = impl->deadlines.add(
                fd != nullptr ? fd->connect_fd : -1,
                addressText(address != nullptr ? address->client_addr : nullptr));
            return;
        }
        // Called before MHD closes the descriptor.
        if (*socketContext != nullptr) {
            impl->deadlines.remove(static_cast<RequestDeadlines::Connection*>(*socketContext));
            *socketContext = nullptr;
        }
    }

    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char* upload,
                                size_t* uploadSize, void** context) {
        auto* impl = static_cast<Impl*>(self);
        t_closingOnPurpose = false;
        try {
            return impl->handle(connection, url, method, upload, uploadSize, context);
        } catch (const std::exception& e) {
            impl->log(logLine(
                QStringLiteral("request failed: %1").arg(QString::fromLocal8Bit(e.what()))));
            return MHD_NO;
        }
    }

    MHD_Result handle(MHD_Connection* connection, const char* url, const char* method,
                      const char* upload, size_t* uploadSize, void** context) {
        auto* request = static_cast<Request*>(*context);
        if (request == nullptr) {
            return begin(connection, url, method, context);
        }
        if (*uploadSize != 0) {
            // Counted as it arrives: a chunked body announces no length to refuse it by.
            request->received += static_cast<qint64>(*uploadSize);
            if (request->received > qint64(kMaxRequestSize)) {
                refuseWhileArriving(*request);
                return MHD_NO;
            }
            // Only SOAP calls have a body worth keeping: a GET's is dropped as it comes.
            if (request->route == Route::Soap) {
                keep(*request, upload, static_cast<qsizetype>(*uploadSize));
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (request->route == Route::NotFound) {
            return respond(*request, MHD_HTTP_NOT_FOUND, QByteArray(), nullptr);
        }
        switch (request->stage) {
        case Stage::Receiving:
            return dispatch(*request);
        case Stage::Answered:
            return respondWithAnswer(*request);
        case Stage::Working:
            break;
        }
        return MHD_YES;
    }

    MHD_Result begin(MHD_Connection* connection, const char* url, const char* method,
                     void** context) {
        auto request = std::make_unique<Request>();
        request->connection = connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        request->watched = info != nullptr
                               ? static_cast<RequestDeadlines::Connection*>(info->socket_context)
                               : nullptr;
        const MHD_ConnectionInfo* address =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        request->peer = addressText(address != nullptr ? address->client_addr : nullptr);
        request->method = QString::fromLatin1(method);
        request->path = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(url)));
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                         std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (std::strcmp(method, MHD_HTTP_METHOD_POST) == 0 && isSoapServicePath(request->path)) {
            request->route = Route::Soap;
        } else if (get && !fileRoutes.empty()) {
            request->route = Route::File;
        }
        Request& r = *request;
        *context = request.release();
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        const quint64 announced = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
        if (announced > quint64(kMaxRequestSize)) {
            // Answered before any of the body is read; MHD closes the connection after it.
            return respond(r, MHD_HTTP_CONTENT_TOO_LARGE, QByteArray(), nullptr);
        }
        if (r.route == Route::File) {
            r.fileHeaders = fileRequestHeaders(connection);
        }
        if (r.route == Route::Soap) {
            // Pages are taken only as the body fills them.
            r.body.reserve(static_cast<qsizetype>(announced));
        }
        return MHD_YES;
    }

    static FileRequestHeaders fileRequestHeaders(MHD_Connection* connection) {
        const auto header = [connection](const char* name) -> std::optional<QByteArray> {
            const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
            return value != nullptr ? std::optional<QByteArray>(QByteArray(value)) : std::nullopt;
        };
        return {header(MHD_HTTP_HEADER_IF_NONE_MATCH), header(MHD_HTTP_HEADER_IF_MODIFIED_SINCE),
                header(MHD_HTTP_HEADER_RANGE), header(MHD_HTTP_HEADER_IF_RANGE)};
    }

    // Adds bytes to the body. Grown here rather than by QByteArray, whose step at the limit
    // would double a buffer that never holds more than the limit.
    static void keep(Request& request, const char* bytes, qsizetype size) {
        const qsizetype needed = request.body.size() + size;
        if (needed > request.body.capacity()) {
            request.body.reserve(std::min<qsizetype>(
                std::max<qsizetype>(needed, 2 * request.body.capacity()), kMaxRequestSize));
        }
        request.body.append(bytes, size);
    }

    // The body has grown past the limit while the client still sends. MHD queues answers only
    // before the body or after all of it, so the refusal is written here, at once, and the
    // connection closed: nothing more of the body is read.
    void refuseWhileArriving(Request& request) {
        request.refused = MHD_HTTP_CONTENT_TOO_LARGE;
        request.body = QByteArray();
        const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (fd == nullptr) {
            return;
        }
        const size_t size = sizeof kTooLargeAnswer - 1;
        if (https) {
            const MHD_ConnectionInfo* tls =
                MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
            if (tls != nullptr) {
                gnutls_record_send(static_cast<gnutls_session_t>(tls->tls_session), kTooLargeAnswer,
                                   size);
            }
        } else {
            // The send buffer is empty (nothing is answered before a request has arrived), so
            // the few bytes fit at once; if not, the client still sees the connection close.
            [[maybe_unused]] const ssize_t sent =
                ::send(fd->connect_fd, kTooLargeAnswer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // The answer goes out ahead of the close, which resets what the client still sends.
        ::shutdown(fd->connect_fd, SHUT_WR);
        t_closingOnPurpose = true;
    }

    // The request has arrived whole. A small light call is answered here at once; anything
    // else goes to a worker while MHD waits for it.
    MHD_Result dispatch(Request& request) {
        if (request.watched != nullptr) {
            deadlines.stopClock(request.watched);
        }
        if (stopping) {
            return respond(request, MHD_HTTP_SERVICE_UNAVAILABLE, QByteArray(), nullptr);
        }
        std::shared_ptr<PreparedCall> call;
        if (request.route == Route::Soap && request.body.size() <= kPreparedHereLimit) {
            call = std::make_shared<PreparedCall>(dispatcher.prepare(request.body));
            if (call->cost == CallCost::Light) {
                ++working;
                return answerHere(request, *call);
            }
        }
        request.stage = Stage::Working;
        ++working;
        MHD_suspend_connection(request.connection);
        Request* r = &request;
        HttpWorkerPool& pool = call && call->cost == CallCost::Costly ? *costlyWorkers : *workers;
        if (!pool.post([this, r, call] { work(*r, call); })) {
            // Too much waiting already: answered at once, when MHD takes the connection back.
            if (call) {
                request.operation = call->answer.operation;
            }
            request.status = MHD_HTTP_SERVICE_UNAVAILABLE;
            request.stage = Stage::Answered;
            MHD_resume_connection(request.connection);
        }
        return MHD_YES;
    }

    // Answers a light call on MHD's thread. Its call record is written by the store's own
    // thread: the connection waits for it suspended, and this thread serves the others.
    MHD_Result answerHere(Request& request, PreparedCall& call) {
        DeferredWrites writes;
        workOut(request, &call);
        std::exception_ptr failure;
        if (!writes.pending(failure)) { // written already, or nothing to write
            failIf(request, failure);
            return respondWithAnswer(request);
        }
        request.stage = Stage::Working;
        MHD_suspend_connection(request.connection);
        Request* r = &request;
        writes.whenDone([this, r](const std::exception_ptr& writeFailure) {
            failIf(*r, writeFailure);
            r->stage = Stage::Answered;
            MHD_resume_connection(r->connection);
        });
        return MHD_YES;
    }

    // A call whose records could not be written fails, whatever it answered.
    void failIf(Request& request, const std::exception_ptr& failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            fail(request, e);
        }
    }

    // On a worker thread; the connection is suspended meanwhile. call is the request's call if
    // it was prepared already.
    void work(Request& request, std::shared_ptr<PreparedCall> call) {
        if (request.route == Route::Soap) {
            if (call) {
                answer(request, call.get()); // on the pool its cost asks for
                return;
            }
            call = std::make_shared<PreparedCall>(dispatcher.prepare(request.body));
            if (call->cost == CallCost::Costly) {
                Request* r = &request;
                if (!costlyWorkers->post([this, r, call] { answer(*r, call.get()); })) {
                    request.operation = call->answer.operation;
                    request.status = MHD_HTTP_SERVICE_UNAVAILABLE;
                    request.stage = Stage::Answered;
                    MHD_resume_connection(request.connection);
                }
                return;
            }
            answer(request, call.get());
            return;
        }
        answer(request, nullptr);
    }

    // Works out the answer on a worker and hands it back to MHD.
    void answer(Request& request, PreparedCall* call) {
        workOut(request, call);
        MHD_resume_connection(request.connection);
    }

    // Works out the answer to request: call, prepared from its body, or else a file.
    void workOut(Request& request, PreparedCall* call) {
        try {
            if (call) {
                SoapAnswer answer = dispatcher.answer(*call, request.peer);
                request.body = QByteArray();
                request.operation = answer.operation;
                request.status = answer.status;
                request.answer = std::move(answer.body);
                request.contentType = kXmlContentType;
            } else {
                openFile(request);
            }
        } catch (const std::exception& e) {
            fail(request, e);
        }
        request.stage = Stage::Answered;
    }

    void fail(Request& request, const std::exception& e) {
        log(logLine(
            QStringLiteral("%1 %2 failed: %3")
                .arg(request.method, loggable(request.path), QString::fromLocal8Bit(e.what()))));
        request.status = MHD_HTTP_INTERNAL_SERVER_ERROR;
        if (request.route == Route::Soap) {
            request.answer = soap::Writer::fault(QStringLiteral("SOAP-ENV:Server"),
                                                 QStringLiteral("Internal server error"));
            request.contentType = kXmlContentType;
        }
    }

    void openFile(Request& request) const {
        request.status = MHD_HTTP_NOT_FOUND;
        std::optional<QString> path;
        for (auto route = fileRoutes.begin(); !path && route != fileRoutes.end(); ++route) {
            path = (*route)(request.path);
        }
        if (!path) {
            return;
        }
        const int fd =
            ::open(QFile::encodeName(*path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        request.validators = validatorsOf(info);
        request.plan = planFileAnswer(request.fileHeaders, request.validators);
        request.status = request.plan.status;
        if (request.plan.status == MHD_HTTP_OK || request.plan.status == MHD_HTTP_PARTIAL_CONTENT) {
            request.fileFd = fd;
        } else {
            ::close(fd);
        }
    }

    MHD_Result respondWithAnswer(Request& request) {
        if (!request.validators.etag.isEmpty()) { // a file was found
            return respondWithFile(request);
        }
        return respond(request, static_cast<unsigned>(request.status), request.answer,
                       request.contentType);
    }

    // The file, a part of it, or only its validators (304, 416).
    static MHD_Result respondWithFile(Request& request) {
        const FileAnswerPlan& plan = request.plan;
        MHD_Response* response = nullptr;
        if (request.fileFd >= 0) {
            // Streamed from the file (sendfile without TLS): a catalogue or a package may be far
            // larger than the memory it deserves. The response owns the descriptor from here.
            response =
                MHD_create_response_from_fd_at_offset64(plan.length, request.fileFd, plan.offset);
            if (response == nullptr) {
                return MHD_NO; // the descriptor is closed when the request completes
            }
            request.fileFd = -1;
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    "application/octet-stream");
        } else {
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            if (response == nullptr) {
                return MHD_NO;
            }
        }
        if (plan.status != MHD_HTTP_RANGE_NOT_SATISFIABLE) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG,
                                    request.validators.etag.constData());
            MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED,
                                    request.validators.lastModified.constData());
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
        if (!plan.contentRange.isEmpty()) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE,
                                    plan.contentRange.constData());
        }
        const MHD_Result queued =
            MHD_queue_response(request.connection, static_cast<unsigned>(plan.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Result respond(Request& request, unsigned status, const QByteArray& body,
                       const char* contentType) {
        auto* owned = new QByteArray(body);
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            static_cast<size_t>(owned->size()), owned->data(),
            [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, owned);
        if (response == nullptr) {
            delete owned;
            return MHD_NO;
        }
        if (contentType != nullptr) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
        }
        const MHD_Result queued = MHD_queue_response(request.connection, status, response);
        MHD_destroy_response(response);
        if (queued == MHD_YES) {
            request.status = static_cast<int>(status);
            request.answer = QByteArray();
        }
        return queued;
    }

    static void onCompleted(void* self, MHD_Connection*, void** context,
                            MHD_RequestTerminationCode) {
        auto* impl = static_cast<Impl*>(self);
        std::unique_ptr<Request> request(static_cast<Request*>(*context));
        *context = nullptr;
        if (!request) {
            return;
        }
        if (request->fileFd >= 0) {
            ::close(request->fileFd);
        }
        if (request->stage != Stage::Receiving) {
            --impl->working;
        }
        if (request->watched != nullptr) {
            // The next request on the connection is due from now.
            impl->deadlines.startClock(request->watched);
        }
        impl->log(logLine(QStringLiteral("%1 %2 %3 %4 %5")
                              .arg(request->peer, loggable(request->method),
                                   loggable(request->path), loggable(request->operation),
                                   request->status != 0    ? QString::number(request->status)
                                   : request->refused != 0 ? QString::number(request->refused)
                                                           : QStringLiteral("-"))));
    }

    static void onMhdMessage(void* self, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        QString message = QString::fromLocal8Bit(text).trimmed();
        // Logged synchronously by the thread that closes the connection, right after the
        // handler asked for it.
        if (t_closingOnPurpose && message == QLatin1String(kClosedByHandler)) {
            t_closingOnPurpose = false;
            return;
        }
        static_cast<Impl*>(self)->log(logLine(QStringLiteral("http: %1").arg(loggable(message))));
    }
};

bool isSoapServicePath(const QString& path) {
    for (const char* servicePath : kServicePaths) {
        if (path.compare(QLatin1String(servicePath), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

PlatformHttpServer::FileResolver
filesUnder(const QString& prefix,
           std::function<std::optional<QString>(const QString& name)> resolveName) {
    return [prefix, resolveName = std::move(resolveName)](const QString& path) {
        if (!path.startsWith(prefix) || path.size() == prefix.size() ||
            path.indexOf(u'/', prefix.size()) >= 0) {
            return std::optional<QString>();
        }
        return resolveName(path.mid(prefix.size()));
    };
}

PlatformHttpServer::PlatformHttpServer(const SoapDispatcher& dispatcher,
                                       const std::optional<TlsFiles>& tls, LogSink log,
                                       const HttpLimits& limits)
    : m_impl(std::make_unique<Impl>(
          dispatcher, log ? std::move(log) : LogSink(&writeToStandardError), limits)) {
    if (tls) {
        m_impl->https = true;
        m_impl->certPem = readPem(tls->certFile, "certificate");
        m_impl->keyPem = readPem(tls->keyFile, "key");
        if (!isCertificateWithKey(m_impl->certPem, m_impl->keyPem)) {
            throw EPlatformServerError(
                QStringLiteral("Cannot load the certificate \"%1\" with the key \"%2\"")
                    .arg(tls->certFile, tls->keyFile));
        }
    }
}

PlatformHttpServer::~PlatformHttpServer() {
    stop();
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
}

void PlatformHttpServer::serveFiles(FileResolver resolve) {
    m_impl->fileRoutes.push_back(std::move(resolve));
}

int PlatformHttpServer::bind(const QString& host, int port) {
    const ListenSocket socket = listenOn(host, port);
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
    m_impl->listenFd = socket.fd;
    m_impl->host = host;
    m_impl->port = socket.port;
    return socket.port;
}

void PlatformHttpServer::start() {
    Impl& impl = *m_impl;
    if (impl.listenFd < 0) {
        throw EPlatformServerError(QStringLiteral("The server has no address to listen on"));
    }
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    impl.workers = std::make_unique<HttpWorkerPool>(
        impl.limits.workers != 0 ? impl.limits.workers : std::max(4U, 2 * processors),
        kMaxQueuedRequests);
    // As many as processors: logins take what the other calls leave, and only that.
    impl.costlyWorkers =
        std::make_unique<HttpWorkerPool>(processors, kMaxQueuedRequests, kCostlyNiceness);
    impl.deadlines.start();

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (impl.https) {
        flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::onMhdMessage), &impl},
        {MHD_OPTION_LISTEN_SOCKET, impl.listenFd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kConnectionThreads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, impl.limits.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, impl.limits.connectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(impl.limits.idleTime.count()),
         nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&keepEscapes), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::onCompleted), &impl},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::onConnection), &impl},
    };
    if (impl.https) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, impl.certPem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, impl.keyPem.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    impl.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onRequest, &impl,
                                   MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (impl.daemon == nullptr) {
        stop();
        throw EPlatformServerError(
            QStringLiteral("The server could not start on %1:%2").arg(impl.host).arg(impl.port));
    }
    impl.listenFd = -1; // the daemon's now; it closes it when it stops
}

void PlatformHttpServer::stop() {
    Impl& impl = *m_impl;
    impl.stopping = true;
    // The workers first: what they still run may hand costly calls on.
    if (impl.workers) {
        impl.workers->stop();
    }
    if (impl.costlyWorkers) {
        impl.costlyWorkers->stop();
    }
    if (impl.daemon != nullptr) {
        const SteadyClock::time_point end = SteadyClock::now() + kStopGrace;
        while (impl.working > 0 && SteadyClock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        MHD_stop_daemon(impl.daemon);
        impl.daemon = nullptr;
    }
    impl.workers.reset();
    impl.costlyWorkers.reset();
    impl.deadlines.stop();
}

QString PlatformHttpServer::url() const {
    const QString host = m_impl->host.contains(u':') ? u'[' + m_impl->host + u']' : m_impl->host;
    return QStringLiteral("%1://%2:%3")
        .arg(m_impl->https ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_impl->port);
}

} // namespace kv::platform

#include "HttpClient.h"

#include "net/ConnectionLimits.h"
#include "net/CurlLibrary.h"
#include "net/OleException.h"

#include <QRegularExpression>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kv::net {

namespace {

// An easy handle goes back to its thread after a transfer: each new one sets up libcurl's
// internal wake-up sockets again, which costs a request more than its own exchange on loopback.
// A handle that kept cookies is not reused, so cookies never pass from one client to another.
struct IdleEasy {
    CURL* handle = nullptr;
    ~IdleEasy() {
        if (handle != nullptr) {
            curlLibrary().easyCleanup(handle);
        }
    }
};

IdleEasy& idleEasy() {
    // The connection cache first: thread-local objects end in reverse order, and the handle
    // must let go of the cache before the cache ends.
    sharedConnectionCache();
    thread_local IdleEasy idle;
    return idle;
}

CURL* takeEasy() {
    CURL* handle = std::exchange(idleEasy().handle, nullptr);
    return handle ? handle : curlLibrary().easyInit();
}

void giveBackEasy(CURL* handle, bool keptCookies) {
    IdleEasy& idle = idleEasy();
    if (keptCookies || idle.handle != nullptr) {
        curlLibrary().easyCleanup(handle);
        return;
    }
    curlLibrary().easyReset(handle);
    idle.handle = handle;
}

using HeaderList = std::unique_ptr<curl_slist, CurlListFree>;

// Larger pieces than libcurl's default mean fewer calls into the sink on big downloads.
constexpr long kReceiveBufferSize = 128 * 1024;

using Clock = std::chrono::steady_clock;

// Seconds as people write them: "600", "1.5".
QString secondsText(std::chrono::milliseconds duration) {
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// The reason phrases of the standard statuses (RFC 9110 and the registered extensions).
constexpr struct {
    int status;
    const char* phrase;
} kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The reason phrase of a standard status, or of its class; servers on HTTP/2, and some on
// HTTP/1.1, send none.
QString standardReasonPhrase(int status) {
    for (const auto& known : kReasonPhrases) {
        if (known.status == status) {
            return QString::fromLatin1(known.phrase);
        }
    }
    switch (status / 100) {
    case 1:
        return QStringLiteral("Informational");
    case 2:
        return QStringLiteral("Success");
    case 3:
        return QStringLiteral("Redirection");
    case 4:
        return QStringLiteral("Client Error");
    case 5:
        return QStringLiteral("Server Error");
    default:
        return QStringLiteral("Unknown Status");
    }
}

// Whether headers names the header name (names ignore letter case).
bool namesHeader(const HttpClient::Headers& headers, const QByteArray& name) {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

HttpOptions downloadClientOptions() {
    HttpOptions options;
    options.allowCookies = true;
    options.contentType = "text/html";
    options.accept = "text/html, */*";
    options.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    options.limits.minBytesPerSecond = 0; // no read time-out: the deadline ends a stall
    return options;
}

// The cookies of one client, in libcurl's Netscape lines, handed from transfer to transfer.
struct HttpClient::CookieJar {
    std::mutex mutex;
    QList<QByteArray> lines;
};

QByteArray curlNoProxyList(const QString& bypass) {
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    QStringList hosts;
    for (QString host : bypass.split(separators, Qt::SkipEmptyParts)) {
        if (host == u"<local>") {
            continue; // "names without a dot" has no libcurl form
        }
        if (host.startsWith(QStringLiteral("*."))) {
            host = host.mid(1);
        } else if (host == u"*") {
            hosts = {host};
            break;
        }
        hosts << host;
    }
    return hosts.join(u',').toUtf8();
}

namespace {

// libcurl for a transfer; a library that cannot be loaded fails the transfer like any other
// cause that keeps it from starting.
const CurlLibrary& curl() {
    try {
        return curlLibrary();
    } catch (const EOSError& e) {
        throw ESOAPHTTPException(
            QStringLiteral("The HTTP library could not start a transfer: %1").arg(e.message()));
    }
}

} // namespace

// One request: the easy handle with the client's proxy, TLS, cookie and limit settings, and what
// arrived. The texts libcurl points to live as long as the transfer.
class HttpClient::Transfer {
public:
    Transfer(const HttpClient& client, const QString& url, std::chrono::milliseconds deadline)
        : m_client(client), m_url(url), m_deadline(deadline),
          m_easy(takeEasy(),
                 [cookies = client.m_cookies != nullptr](CURL* h) { giveBackEasy(h, cookies); }) {
        const QUrl parsed(url);
        if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
            throw ESOAPHTTPException(
                QStringLiteral("The address is not an http or https address - URL:%1").arg(url));
        }
        if (!m_easy) {
            throw ESOAPHTTPException(QStringLiteral("The HTTP library could not start a transfer"));
        }
        m_server = parsed.host() + u':' + QString::number(parsed.port(0));
        CURL* h = m_easy.get();
        m_urlBytes = parsed.toEncoded();
        m_curl.easySetopt(h, CURLOPT_URL, m_urlBytes.constData());
        m_curl.easySetopt(h, CURLOPT_SHARE, sharedConnectionCache());
        m_curl.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        m_curl.easySetopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        m_curl.easySetopt(h, CURLOPT_WRITEDATA, this);
        m_curl.easySetopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        m_curl.easySetopt(h, CURLOPT_HEADERDATA, this);
        m_curl.easySetopt(h, CURLOPT_ERRORBUFFER, m_error);
        m_curl.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
        m_curl.easySetopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        m_curl.easySetopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        // libcurl keeps the deadline itself; the progress floor is checked in onProgress.
        m_curl.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_deadline.count()));
        m_curl.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
        m_curl.easySetopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        m_curl.easySetopt(h, CURLOPT_XFERINFODATA, this);
        const HttpOptions& options = client.m_options;
        if (!options.userAgent.isEmpty()) {
            m_curl.easySetopt(h, CURLOPT_USERAGENT, options.userAgent.constData());
        }
        if (client.m_cookies) {
            m_curl.easySetopt(h, CURLOPT_COOKIEFILE, ""); // the cookie engine, without a file
            const std::lock_guard lock(client.m_cookies->mutex);
            for (const QByteArray& line : client.m_cookies->lines) {
                m_curl.easySetopt(h, CURLOPT_COOKIELIST, line.constData());
            }
        }
        m_curl.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        m_curl.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        m_caFile = client.m_tls.caFile.toLocal8Bit();
        if (!m_caFile.isEmpty()) {
            m_curl.easySetopt(h, CURLOPT_CAINFO, m_caFile.constData());
        }
        const ProxySettings& proxy = client.m_proxy;
        m_proxy = proxy.address.toUtf8();
        if (proxy.useProxy && !m_proxy.isEmpty()) {
            m_noProxy = curlNoProxyList(proxy.bypass);
            m_curl.easySetopt(h, CURLOPT_PROXY, m_proxy.constData());
            m_curl.easySetopt(h, CURLOPT_NOPROXY, m_noProxy.constData());
            if (proxy.authenticate) {
                m_proxyUser = proxy.userName.toUtf8();
                m_proxyPassword = proxy.password.toUtf8();
                m_curl.easySetopt(h, CURLOPT_PROXYUSERNAME, m_proxyUser.constData());
                m_curl.easySetopt(h, CURLOPT_PROXYPASSWORD, m_proxyPassword.constData());
                m_curl.easySetopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
        }
    }

    CURL* handle() const { return m_easy.get(); }
    template <typename Value> void setOption(CURLoption option, Value value) {
        m_curl.easySetopt(handle(), option, value);
    }

    // The request's own headers, then the client's where the request names none of its own.
    void setHeaders(Headers headers) {
        const HttpOptions& options = m_client.m_options;
        if (!options.contentType.isEmpty() && !namesHeader(headers, "Content-Type")) {
            headers.append({"Content-Type", options.contentType});
        }
        if (!options.accept.isEmpty() && !namesHeader(headers, "Accept")) {
            headers.append({"Accept", options.accept});
        }
        for (const auto& [name, value] : headers) {
            const QByteArray line = name + ": " + value;
            m_headers.reset(m_curl.slistAppend(m_headers.release(), line.constData()));
        }
        m_headers.reset(m_curl.slistAppend(m_headers.release(), "Expect:")); // no 100-continue
        m_curl.easySetopt(handle(), CURLOPT_HTTPHEADER, m_headers.get());
    }

    // Successful bodies go to sink; without one, or for an error status, they are kept.
    void setSink(const BodySink* sink, const TransferEvents* events,
                 const HeadSink* head = nullptr) {
        m_sink = sink;
        m_events = events;
        m_headSink = head;
    }

    // The head of the last answer; its status once perform() has returned.
    const AnswerHead& head() const { return m_head; }

    // Hands the head to its sink unless that happened before the body.
    void deliverHead() {
        if (m_headSink != nullptr && !m_headDelivered && m_head.status < 300) {
            m_headDelivered = true;
            (*m_headSink)(m_head);
        }
    }

    // Runs the transfer; throws for every failure but an error status.
    HttpResponse perform() {
        CURLcode code;
        Clock::duration took;
        {
            const ServerConnectionSlot slot(m_server);
            const Clock::time_point start = Clock::now();
            m_windowStart = start;
            code = m_curl.easyPerform(handle());
            took = Clock::now() - start;
        }
        keepCookies();
        if (m_began && m_events != nullptr && m_events->end) {
            m_events->end();
        }
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        if (m_tooLarge) {
            throw ESOAPHTTPException(QStringLiteral("The answer is larger than %1 bytes - URL:%2")
                                         .arg(kMaxResponseSize)
                                         .arg(m_url));
        }
        const TransferLimits& limits = m_client.m_options.limits;
        if (m_tooSlow) {
            throw ESOAPHTTPException(
                QStringLiteral("The transfer was too slow: fewer than %1 bytes in %2 s - URL:%3")
                    .arg(floorBytes())
                    .arg(secondsText(limits.floorWindow), m_url));
        }
        // libcurl ends the connect step after 30 s with the same code; once connected, only the
        // deadline can have ended it (libcurl's rounding may end it a hair before ours says so).
        curl_off_t connectMicroseconds = 0;
        m_curl.easyGetinfo(handle(), CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
        if (code == CURLE_OPERATION_TIMEDOUT && (connectMicroseconds > 0 || took >= m_deadline)) {
            throw ESOAPHTTPException(
                QStringLiteral(
                    "The transfer took longer than its limit of %1 s and was stopped - URL:%2")
                    .arg(secondsText(m_deadline), m_url));
        }
        if (code != CURLE_OK) {
            const bool bodyStarted = m_head.status >= 200 && m_head.status < 300;
            if (bodyStarted && isBrokenConnection(code)) {
                throw EHttpTransferCut(QStringLiteral("The connection ended before the whole "
                                                      "answer had arrived: %1 - URL:%2")
                                           .arg(errorDetail(code), m_url));
            }
            if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
                throw EOleException(
                    QStringLiteral("The server name or address could not be resolved - URL:%1")
                        .arg(m_url));
            }
            throw ESOAPHTTPException(QStringLiteral("%1 - URL:%2").arg(errorDetail(code), m_url));
        }
        m_response.status = static_cast<int>(status());
        m_head.status = m_response.status;
        if (m_response.statusText.isEmpty()) {
            m_response.statusText = standardReasonPhrase(m_response.status);
        }
        char* contentType = nullptr;
        m_curl.easyGetinfo(handle(), CURLINFO_CONTENT_TYPE, &contentType);
        m_response.contentType = contentType != nullptr ? QByteArray(contentType) : QByteArray();
        return std::move(m_response);
    }

private:
    QString errorDetail(CURLcode code) const {
        return m_error[0] != '\0' ? QString::fromUtf8(m_error)
                                  : QString::fromUtf8(m_curl.easyStrerror(code));
    }

    // The failures of a connection that closed or broke in the middle of an answer.
    static bool isBrokenConnection(CURLcode code) {
        return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
               code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM;
    }

    long status() const {
        long status = 0;
        m_curl.easyGetinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    qint64 floorBytes() const {
        const TransferLimits& limits = m_client.m_options.limits;
        return limits.minBytesPerSecond * limits.floorWindow.count() / 1000;
    }

    // Ends the transfer when a whole window moved fewer bytes than the floor asks for.
    static int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t,
                          curl_off_t sent) {
        auto* t = static_cast<Transfer*>(user);
        const TransferLimits& limits = t->m_client.m_options.limits;
        if (limits.minBytesPerSecond <= 0 || limits.floorWindow.count() <= 0) {
            return 0;
        }
        const Clock::time_point now = Clock::now();
        if (now - t->m_windowStart < limits.floorWindow) {
            return 0;
        }
        const qint64 moved = static_cast<qint64>(received) + static_cast<qint64>(sent);
        if (moved - t->m_movedAtWindowStart < t->floorBytes()) {
            t->m_tooSlow = true;
            return 1; // aborts the transfer
        }
        t->m_windowStart = now;
        t->m_movedAtWindowStart = moved;
        return 0;
    }

    // Hands the cookies this transfer knows, old and new, to the client's next transfers.
    void keepCookies() {
        if (!m_client.m_cookies) {
            return;
        }
        curl_slist* cookies = nullptr;
        if (m_curl.easyGetinfo(handle(), CURLINFO_COOKIELIST, &cookies) != CURLE_OK) {
            return; // the cookies the client had stay as they were
        }
        const HeaderList owner(cookies);
        QList<QByteArray> lines;
        for (const curl_slist* c = cookies; c != nullptr; c = c->next) {
            lines.append(QByteArray(c->data));
        }
        const std::lock_guard lock(m_client.m_cookies->mutex);
        m_client.m_cookies->lines = std::move(lines);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const auto n = static_cast<qint64>(size * count);
        try {
            if (t->m_sink != nullptr && t->status() < 300) {
                t->deliver(data, n);
                return static_cast<size_t>(n);
            }
            if (t->m_response.body.size() + n > kMaxResponseSize) {
                t->m_tooLarge = true;
                return 0; // aborts the transfer
            }
            t->m_response.body.append(data, n);
            return static_cast<size_t>(n);
        } catch (...) {
            t->m_failure = std::current_exception();
            return 0;
        }
    }

    void deliver(const char* data, qint64 n) {
        if (m_headSink != nullptr && !m_headDelivered) {
            m_head.status = static_cast<int>(status());
            deliverHead();
        }
        if (!m_began) {
            m_began = true;
            if (m_events != nullptr && m_events->begin) {
                curl_off_t expected = -1;
                m_curl.easyGetinfo(handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
                m_events->begin(static_cast<qint64>(expected));
            }
        }
        (*m_sink)(data, n);
        m_received += n;
        if (m_events != nullptr && m_events->work) {
            m_events->work(m_received);
        }
    }

    // Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found") and the
    // headers of its answer that a download is reused or resumed by.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
        if (line.startsWith("HTTP/")) {
            const qsizetype first = line.indexOf(' ');
            const qsizetype second = line.indexOf(' ', first + 1);
            t->m_response.statusText =
                second > 0 ? QString::fromLatin1(line.mid(second + 1)) : QString();
            t->m_head = AnswerHead{};
            t->m_head.status = line.mid(first + 1, second > 0 ? second - first - 1 : -1).toInt();
            return n;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return n;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        AnswerHead& head = t->m_head;
        if (name == "etag") {
            head.etag = value;
        } else if (name == "last-modified") {
            head.lastModified = value;
        } else if (name == "content-range") {
            head.contentRange = value;
        } else if (name == "date") {
            head.date = value;
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            head.contentLength = ok && length >= 0 ? length : -1;
        }
        return n;
    }

    const HttpClient& m_client;
    QString m_url;
    std::chrono::milliseconds m_deadline;
    QString m_server;
    const CurlLibrary& m_curl = curl();
    std::unique_ptr<CURL, std::function<void(CURL*)>> m_easy;
    HeaderList m_headers;
    QByteArray m_urlBytes, m_caFile, m_proxy, m_noProxy, m_proxyUser, m_proxyPassword;
    char m_error[CURL_ERROR_SIZE] = {};
    HttpResponse m_response;
    bool m_tooLarge = false;
    const BodySink* m_sink = nullptr;
    const TransferEvents* m_events = nullptr;
    const HeadSink* m_headSink = nullptr;
    AnswerHead m_head;
    bool m_headDelivered = false;
    bool m_began = false;
    qint64 m_received = 0;
    std::exception_ptr m_failure;
    Clock::time_point m_windowStart;
    qint64 m_movedAtWindowStart = 0;
    bool m_tooSlow = false;
};

HttpClient::HttpClient(ProxySettings proxy, TlsSettings tls, HttpOptions options)
    : m_proxy(std::move(proxy)), m_tls(std::move(tls)), m_options(std::move(options)),
      m_cookies(m_options.allowCookies ? std::make_shared<CookieJar>() : nullptr) {}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body,
                              const Headers& headers) const {
    Transfer transfer(*this, url, m_options.limits.postDeadline);
    transfer.setOption(CURLOPT_POST, 1L);
    transfer.setOption(CURLOPT_POSTFIELDS, body.constData());
    transfer.setOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    transfer.setHeaders(headers);
    return transfer.perform();
}

void HttpClient::get(const QString& url, const BodySink& sink, const TransferEvents& events) const {
    Transfer transfer(*this, url, m_options.limits.getDeadline);
    transfer.setOption(CURLOPT_HTTPGET, 1L);
    transfer.setHeaders({});
    transfer.setSink(&sink, &events);
    const HttpResponse response = transfer.perform();
    if (response.status >= 300) {
        throw ESOAPHTTPException(QStringLiteral("%1 (%2) - '%3'")
                                     .arg(response.statusText)
                                     .arg(response.status)
                                     .arg(url));
    }
}

AnswerHead HttpClient::getWith(const QString& url, const Headers& headers, const BodySink& sink,
                               const HeadSink& head, const TransferEvents& events) const {
    Transfer transfer(*this, url, m_options.limits.getDeadline);
    transfer.setOption(CURLOPT_HTTPGET, 1L);
    transfer.setHeaders(headers);
    transfer.setSink(&sink, &events, &head);
    const HttpResponse response = transfer.perform();
    if (response.status >= 300 && response.status != 304 && response.status != 416) {
        throw ESOAPHTTPException(QStringLiteral("%1 (%2) - '%3'")
                                     .arg(response.statusText)
                                     .arg(response.status)
                                     .arg(url));
    }
    transfer.deliverHead();
    return transfer.head();
}

} // namespace kv::net

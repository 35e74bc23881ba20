#pragma once

#include "soap/SoapErrors.h" // ESOAPHTTPException: declarations only, no link to kv_soap

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kv::net {

// A download broke off after its answer began (the connection closed or was reset before the
// body was whole): what arrived may be resumed.
KV_DECLARE_EXCEPTION(EHttpTransferCut, ESOAPHTTPException);

// How requests reach the network. Without useProxy the system's own settings apply (the
// http_proxy, https_proxy and no_proxy environment variables).
struct ProxySettings {
    bool useProxy = false;
    QString address; // host:port, or a proxy URL
    QString bypass;  // hosts that go direct: separated by ";", "," or blanks, "*." allowed
    bool authenticate = false;
    QString userName; // used only with authenticate
    QString password; // used only with authenticate
};

// TLS trust: empty means the system's certificate store.
struct TlsSettings {
    QString caFile;
};

// What ends a transfer that a stalled or hostile peer would otherwise keep open for ever: a
// progress floor (fewer than minBytesPerSecond * floorWindow bytes moved, both ways, in a
// window ends it) and a deadline for the whole transfer, shorter for SOAP calls than for
// downloads. The floor still lets a server think for two minutes before it answers, as it
// always could; the deadlines leave room for a large order or catalogue on a slow line and end
// a peer that drips just enough to stay over the floor.
struct TransferLimits {
    qint64 minBytesPerSecond = 100; // the progress floor; 0 turns it off
    std::chrono::milliseconds floorWindow = std::chrono::minutes(2);   // what the floor averages
    std::chrono::milliseconds postDeadline = std::chrono::minutes(10); // a whole post() (SOAP)
    std::chrono::milliseconds getDeadline = std::chrono::minutes(60);  // a whole get() (download)
};

// How a client's requests look to the server, and its limits.
struct HttpOptions {
    bool allowCookies = false; // cookies an answer sets go back with the client's later requests
    QByteArray contentType;    // the requests' Content-Type unless a request names its own
    QByteArray accept;         // the Accept value; empty: libcurl's "*/*"
    QByteArray userAgent;      // the User-Agent value; empty: none
    TransferLimits limits;
};

// The options of the agent's catalogue downloads: a browser-like request that platforms and
// proxies let through, cookies allowed, and no progress floor (a platform may pause as long as
// it needs), so the download deadline is what ends a stalled download.
HttpOptions downloadClientOptions();

struct HttpResponse {
    int status = 0;
    // The reason phrase, "Not Found"; the standard one when the server sends none.
    QString statusText;
    QByteArray contentType;
    QByteArray body;
};

// The head of a GET's answer: its status and the headers a download is reused or resumed by.
struct AnswerHead {
    int status = 0;
    qint64 contentLength = -1; // -1 when the server does not say
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray date;
};

// What a download reports while it runs; any of them may be empty.
struct TransferEvents {
    std::function<void(qint64 expectedTotal)> begin; // -1 when the server does not say
    std::function<void(qint64 countSoFar)> work;
    std::function<void()> end; // also after a failure, once begin was called
};

// Blocking HTTP(S) requests over libcurl. Server certificates are always verified; connections
// are kept and shared between requests of the process, within the per-server limit. Copies of a
// client share its cookies.
//
//   HttpClient http(proxy, tls);
//   HttpResponse r = http.post(url, body, {{"SOAPAction", "\"urn:x#Login\""}});
//   HttpClient(proxy, tls, downloadClientOptions()).get(url, sink);
class HttpClient {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Answers longer than this are refused.
    static constexpr qint64 kMaxResponseSize = 256LL * 1024 * 1024;

    HttpClient(ProxySettings proxy = {}, TlsSettings tls = {}, HttpOptions options = {});

    // Receives the body of a successful GET piece by piece, as it arrives.
    using BodySink = std::function<void(const char* data, qint64 size)>;

    // Sends body with the given headers and returns the answer, whatever its status.
    // Throws ESOAPHTTPException when no answer arrives or a limit ends the transfer.
    HttpResponse post(const QString& url, const QByteArray& body, const Headers& headers) const;

    // GETs url and hands its body to sink while it arrives, so it is never held whole. Throws
    // ESOAPHTTPException when no answer arrives, a limit ends the transfer or its status is 300
    // or more ("<reason> (<status>) - '<url>'"); what sink or an event throws ends the transfer
    // and is passed on.
    void get(const QString& url, const BodySink& sink, const TransferEvents& events = {}) const;

    // GETs url with the request's own headers (conditions, ranges). head receives the answer's
    // head once, before any of its body (also for an answer without one) when its status is
    // below 300; a 2xx body goes to sink. 304 and 416 are returned, not thrown; other statuses of
    // 300 or more throw as get() does. Throws EHttpTransferCut when the connection ends before
    // the 2xx body is whole; what sink, head or an event throws ends the transfer and is passed
    // on.
    using HeadSink = std::function<void(const AnswerHead& head)>;
    AnswerHead getWith(const QString& url, const Headers& headers, const BodySink& sink,
                       const HeadSink& head, const TransferEvents& events = {}) const;

private:
    class Transfer;
    struct CookieJar;

    ProxySettings m_proxy;
    TlsSettings m_tls;
    HttpOptions m_options;
    std::shared_ptr<CookieJar> m_cookies; // null unless cookies are allowed
};

// libcurl's form of a bypass list: comma-separated, wildcards stripped to domain suffixes.
QByteArray curlNoProxyList(const QString& bypass);

} // namespace kv::net

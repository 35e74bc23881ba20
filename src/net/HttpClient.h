#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace kv {

// A transfer over HTTP(S) failed or the server answered with an error status.
KV_DECLARE_EXCEPTION(ESOAPHTTPException, Exception);

} // namespace kv

namespace kv::net {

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

struct HttpResponse {
    int status = 0;
    QString statusText; // the reason phrase, "Not Found"
    QByteArray contentType;
    QByteArray body;
};

// What a download reports while it runs; any of them may be empty.
struct TransferEvents {
    std::function<void(qint64 expectedTotal)> begin; // -1 when the server does not say
    std::function<void(qint64 countSoFar)> work;
    std::function<void()> end; // also after a failure, once begin was called
};

// Blocking HTTP(S) requests over libcurl. Server certificates are always verified; connections
// are kept and shared between requests of the process, within the per-server limit.
//
//   HttpClient http(proxy, tls);
//   HttpResponse r = http.post(url, body, {{"SOAPAction", "\"urn:x#Login\""}});
class HttpClient {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Answers longer than this are refused.
    static constexpr qint64 kMaxResponseSize = 256LL * 1024 * 1024;

    HttpClient(ProxySettings proxy = {}, TlsSettings tls = {});

    // Receives the body of a successful GET piece by piece, as it arrives.
    using BodySink = std::function<void(const char* data, qint64 size)>;

    // Sends body with the given headers and returns the answer, whatever its status.
    // Throws ESOAPHTTPException when no answer arrives.
    HttpResponse post(const QString& url, const QByteArray& body, const Headers& headers) const;

    // GETs url and hands its body to sink while it arrives, so it is never held whole. Throws
    // ESOAPHTTPException when no answer arrives or its status is 300 or more
    // ("<reason> (<status>) - '<url>'"); what sink or an event throws ends the transfer and is
    // passed on.
    void get(const QString& url, const BodySink& sink, const TransferEvents& events = {}) const;

private:
    class Transfer;

    ProxySettings m_proxy;
    TlsSettings m_tls;
};

// libcurl's form of a bypass list: comma-separated, wildcards stripped to domain suffixes.
QByteArray curlNoProxyList(const QString& bypass);

} // namespace kv::net

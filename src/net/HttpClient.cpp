#include "HttpClient.h"

#include "net/ConnectionLimits.h"
#include "net/OleException.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <exception>
#include <memory>

namespace kv::net {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Larger pieces than libcurl's default mean fewer calls into the sink on big downloads.
constexpr long kReceiveBufferSize = 128 * 1024;

} // namespace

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

// One request: the easy handle with the client's proxy, TLS and time-out settings, and what
// arrived. The texts libcurl points to live as long as the transfer.
class HttpClient::Transfer {
public:
    Transfer(const HttpClient& client, const QString& url)
        : m_url(url), m_easy(curl_easy_init(), &curl_easy_cleanup),
          m_headers(nullptr, &curl_slist_free_all) {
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
        curl_easy_setopt(h, CURLOPT_URL, m_urlBytes.constData());
        curl_easy_setopt(h, CURLOPT_SHARE, sharedConnectionCache());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that stops sending for two minutes is given up on.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        m_caFile = client.m_tls.caFile.toLocal8Bit();
        if (!m_caFile.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, m_caFile.constData());
        }
        const ProxySettings& proxy = client.m_proxy;
        m_proxy = proxy.address.toUtf8();
        if (proxy.useProxy && !m_proxy.isEmpty()) {
            m_noProxy = curlNoProxyList(proxy.bypass);
            curl_easy_setopt(h, CURLOPT_PROXY, m_proxy.constData());
            curl_easy_setopt(h, CURLOPT_NOPROXY, m_noProxy.constData());
            if (proxy.authenticate) {
                m_proxyUser = proxy.userName.toUtf8();
                m_proxyPassword = proxy.password.toUtf8();
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, m_proxyUser.constData());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, m_proxyPassword.constData());
                curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
        }
    }

    CURL* handle() const { return m_easy.get(); }

    void setHeaders(const Headers& headers) {
        for (const auto& [name, value] : headers) {
            const QByteArray line = name + ": " + value;
            m_headers.reset(curl_slist_append(m_headers.release(), line.constData()));
        }
        m_headers.reset(curl_slist_append(m_headers.release(), "Expect:")); // no 100-continue
        curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, m_headers.get());
    }

    // Successful bodies go to sink; without one, or for an error status, they are kept.
    void setSink(const BodySink* sink, const TransferEvents* events) {
        m_sink = sink;
        m_events = events;
    }

    // Runs the transfer; throws for every failure but an error status.
    HttpResponse perform() {
        CURLcode code;
        {
            const ServerConnectionSlot slot(m_server);
            code = curl_easy_perform(handle());
        }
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
        if (code != CURLE_OK) {
            if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
                throw EOleException(
                    QStringLiteral("The server name or address could not be resolved - URL:%1")
                        .arg(m_url));
            }
            const QString detail = m_error[0] != '\0' ? QString::fromUtf8(m_error)
                                                      : QString::fromUtf8(curl_easy_strerror(code));
            throw ESOAPHTTPException(QStringLiteral("%1 - URL:%2").arg(detail, m_url));
        }
        m_response.status = static_cast<int>(status());
        char* contentType = nullptr;
        curl_easy_getinfo(handle(), CURLINFO_CONTENT_TYPE, &contentType);
        m_response.contentType = contentType != nullptr ? QByteArray(contentType) : QByteArray();
        return std::move(m_response);
    }

private:
    long status() const {
        long status = 0;
        curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
        return status;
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
        if (!m_began) {
            m_began = true;
            if (m_events != nullptr && m_events->begin) {
                curl_off_t expected = -1;
                curl_easy_getinfo(handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
                m_events->begin(static_cast<qint64>(expected));
            }
        }
        (*m_sink)(data, n);
        m_received += n;
        if (m_events != nullptr && m_events->work) {
            m_events->work(m_received);
        }
    }

    // Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
        if (line.startsWith("HTTP/")) {
            const qsizetype second = line.indexOf(' ', line.indexOf(' ') + 1);
            t->m_response.statusText =
                second > 0 ? QString::fromLatin1(line.mid(second + 1)) : QString();
        }
        return n;
    }

    QString m_url;
    QString m_server;
    Easy m_easy;
    HeaderList m_headers;
    QByteArray m_urlBytes, m_caFile, m_proxy, m_noProxy, m_proxyUser, m_proxyPassword;
    char m_error[CURL_ERROR_SIZE] = {};
    HttpResponse m_response;
    bool m_tooLarge = false;
    const BodySink* m_sink = nullptr;
    const TransferEvents* m_events = nullptr;
    bool m_began = false;
    qint64 m_received = 0;
    std::exception_ptr m_failure;
};

HttpClient::HttpClient(ProxySettings proxy, TlsSettings tls)
    : m_proxy(std::move(proxy)), m_tls(std::move(tls)) {}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body,
                              const Headers& headers) const {
    Transfer transfer(*this, url);
    CURL* h = transfer.handle();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    transfer.setHeaders(headers);
    return transfer.perform();
}

void HttpClient::get(const QString& url, const BodySink& sink, const TransferEvents& events) const {
    Transfer transfer(*this, url);
    curl_easy_setopt(transfer.handle(), CURLOPT_HTTPGET, 1L);
    transfer.setSink(&sink, &events);
    const HttpResponse response = transfer.perform();
    if (response.status >= 300) {
        throw ESOAPHTTPException(QStringLiteral("%1 (%2) - '%3'")
                                     .arg(response.statusText)
                                     .arg(response.status)
                                     .arg(url));
    }
}

} // namespace kv::net

#include "HttpClient.h"

#include "net/ConnectionLimits.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <memory>

namespace kv::net {

namespace {

struct Transfer {
    HttpResponse response;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response.body.size() + static_cast<qint64>(n) > HttpClient::kMaxResponseSize) {
        t->tooLarge = true;
        return 0; // aborts the transfer
    }
    t->response.body.append(data, static_cast<qsizetype>(n));
    return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        const qsizetype second = line.indexOf(' ', line.indexOf(' ') + 1);
        t->response.statusText = second > 0 ? QString::fromLatin1(line.mid(second + 1)) : QString();
    }
    return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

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

HttpClient::HttpClient(ProxySettings proxy, TlsSettings tls)
    : m_proxy(std::move(proxy)), m_tls(std::move(tls)) {}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body,
                              const Headers& headers) const {
    const QUrl parsed(url);
    if (!parsed.isValid() || (parsed.scheme() != u"http" && parsed.scheme() != u"https")) {
        throw ESOAPHTTPException(
            QStringLiteral("The address is not an http or https address - URL:%1").arg(url));
    }
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        throw ESOAPHTTPException(QStringLiteral("The HTTP library could not start a transfer"));
    }
    CURL* h = easy.get();
    Transfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = parsed.toEncoded();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_SHARE, sharedConnectionCache());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending for two minutes is given up on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = m_tls.caFile.toLocal8Bit();
    if (!caFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    }
    const QByteArray proxy = m_proxy.address.toUtf8();
    const QByteArray noProxy = curlNoProxyList(m_proxy.bypass);
    const QByteArray proxyUser = m_proxy.userName.toUtf8();
    const QByteArray proxyPassword = m_proxy.password.toUtf8();
    if (m_proxy.useProxy && !proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
        curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.constData());
        if (m_proxy.authenticate) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        }
    }
    HeaderList list(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : headers) {
        const QByteArray line = name + ": " + value;
        list.reset(curl_slist_append(list.release(), line.constData()));
    }
    list.reset(curl_slist_append(list.release(), "Expect:")); // no 100-continue round trip
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    CURLcode code;
    {
        const ServerConnectionSlot slot(parsed.host() + u':' + QString::number(parsed.port(0)));
        code = curl_easy_perform(h);
    }
    if (transfer.tooLarge) {
        throw ESOAPHTTPException(QStringLiteral("The answer is larger than %1 bytes - URL:%2")
                                     .arg(kMaxResponseSize)
                                     .arg(url));
    }
    if (code != CURLE_OK) {
        if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
            throw ESOAPHTTPException(
                QStringLiteral("The server name or address could not be resolved - URL:%1")
                    .arg(url));
        }
        const QString detail = error[0] != '\0' ? QString::fromUtf8(error)
                                                : QString::fromUtf8(curl_easy_strerror(code));
        throw ESOAPHTTPException(QStringLiteral("%1 - URL:%2").arg(detail, url));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    transfer.response.contentType = contentType != nullptr ? QByteArray(contentType) : QByteArray();
    return transfer.response;
}

} // namespace kv::net

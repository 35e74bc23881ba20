/*
 * Checks step by step whether a server can be reached: a host name becomes numeric addresses, one
 * of them becomes a connected socket, a proxy may be asked to tunnel through that socket, and a
 * TLS handshake over it reports what the server showed. The caller runs the steps in that order
 * and passes the same TcpConnection to the tunnel and then to the handshake, since both use its
 * descriptor without owning it. A step that fails throws EConnectionProbeError with the reason of
 * the resolver, the system, the proxy or OpenSSL. A certificate that does not verify is no failure
 * here but part of the result.
 */
#include "ConnectionProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::net {

namespace {

using AddrInfo = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;
using SslCtx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// An answer head larger than this is no proxy's.
constexpr qsizetype kMaxProxyAnswer = 16 * 1024;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The result is never null: a failed lookup throws, so callers may dereference it at once. Asking
// for SOCK_STREAM alone keeps the resolver from listing each address again for other socket types.
// With AI_NUMERICHOST in flags no name service is asked, and a host that is not a literal address
// throws.
AddrInfo lookUp(const QString& host, int port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (rc != 0) {
        throw EConnectionProbeError(
            QStringLiteral("%1 does not resolve: %2")
                .arg(host, QString::fromLocal8Bit(rc == EAI_SYSTEM ? std::strerror(errno)
                                                                   : ::gai_strerror(rc))));
    }
    return {found, &freeaddrinfo};
}

// Gives an empty string when the address cannot be put into text; resolveHost leaves such entries
// out.
QString numericAddress(const addrinfo& info) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(info.ai_addr, info.ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return QString();
    }
    return QString::fromLatin1(text);
}

// Waits until fd can be read (or written); false when timeout passed first.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    // poll also returns a positive count for an error or a hang-up, so true means only that
    // something happened on fd. connectWithin therefore still has to ask the socket how the
    // connect ended.
    return rc > 0;
}

// Connects fd to info within timeout; empty when it did, otherwise why not.
QString connectWithin(int fd, const addrinfo& info, std::chrono::milliseconds timeout) {
    // The socket is made non-blocking only for the connect, so that poll can bound the wait
    // instead of the system's own, far longer limit. The old flags come back on success alone:
    // after a failure the caller closes fd.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return systemError(errno);
        }
        if (!waitFor(fd, POLLOUT, timeout)) {
            // Divided as a floating-point number so that parts of a second show: 2500 ms reads
            // "2.5 s".
            return QStringLiteral("no answer within %1 s").arg(timeout.count() / 1000.0);
        }
        // A refused connect makes the socket writable as well. SO_ERROR holds the real outcome: 0
        // when connected, otherwise the errno value that connect would have given, such as
        // ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            return systemError(error);
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return QString();
}

// Blocking reads and writes on fd end after timeout.
void limitBlockingCalls(int fd, std::chrono::milliseconds timeout) {
    // The timeout is split into whole seconds and the rest in microseconds: 2500 ms gives tv_sec 2
    // and tv_usec 500000. It applies to each single read or write, and a call that runs out of
    // time fails with EAGAIN.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Taking ASN1_STRFLGS_ESC_MSB out of the RFC 2253 flags leaves letters beyond ASCII as UTF-8
// instead of backslash escapes, which is what fromUtf8 then reads. The bytes belong to the memory
// BIO, so the QString copies them before bio is freed.
QString nameText(const X509_NAME* name) {
    const Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

// ASN1_TIME_to_tm gives UTC, so the fixed "UTC" in the format holds whatever the local time zone.
// A missing or malformed time becomes a placeholder, and the rest of the certificate can still be
// shown.
QString timeText(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return QStringLiteral("(unreadable)");
    }
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return QString::fromLatin1(text);
}

// Lists only DNS names and IP addresses; other kinds of alternative name are passed over.
// X509_get_ext_d2i hands over a decoded copy, which has to be freed here, and returns null when
// the certificate has no such extension.
QStringList altNamesOf(X509* cert) {
    QStringList names;
    auto* list =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (list == nullptr) {
        return names;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* s = name->d.dNSName;
            names << QStringLiteral("DNS:") +
                         QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                           ASN1_STRING_length(s));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
            if (ASN1_STRING_length(ip) == 4 || ASN1_STRING_length(ip) == 16) {
                ::inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text);
                names << QStringLiteral("IP:") + QString::fromLatin1(text);
            }
        }
    }
    GENERAL_NAMES_free(list);
    return names;
}

// Which family host's literal address is of; 0 for a name.
int addressFamily(const QString& host) {
    const QByteArray text = host.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.constData(), buffer) == 1) {
        return AF_INET;
    }
    return ::inet_pton(AF_INET6, text.constData(), buffer) == 1 ? AF_INET6 : 0;
}

// Takes the oldest entry of the calling thread's OpenSSL error queue and drops the rest, so that
// nothing is left over for a later call to report. Empty means OpenSSL recorded nothing, which
// tlsHandshake words as a closed connection or a timeout.
QString openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return QString();
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

QStringList resolveHost(const QString& host, int port) {
    // AI_ADDRCONFIG leaves out a family for which this machine has no address configured, so that
    // no IPv6 address is tried on an IPv4-only host.
    const AddrInfo found = lookUp(host, port, AI_ADDRCONFIG);
    QStringList addresses;
    for (const addrinfo* i = found.get(); i != nullptr; i = i->ai_next) {
        const QString text = numericAddress(*i);
        if (!text.isEmpty() && !addresses.contains(text)) {
            addresses << text;
        }
    }
    if (addresses.isEmpty()) {
        throw EConnectionProbeError(QStringLiteral("%1 resolves to no address").arg(host));
    }
    return addresses;
}

// Tries the addresses one after another, each with the full timeout: three silent addresses at 5 s
// each take about 15 s. The reasons are collected and thrown together only when none accepted. The
// addresses have to be numeric, because the lookup throws straight out of the loop for a name.
TcpConnection TcpConnection::open(const QStringList& addresses, int port,
                                  std::chrono::milliseconds timeout) {
    QStringList failures;
    for (const QString& address : addresses) {
        const AddrInfo info = lookUp(address, port, AI_NUMERICHOST | AI_NUMERICSERV);
        const int fd = ::socket(info->ai_family, info->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failures << QStringLiteral("%1: %2").arg(address, systemError(errno));
            continue;
        }
        const QString failure = connectWithin(fd, *info, timeout);
        if (failure.isEmpty()) {
            return TcpConnection(fd, address);
        }
        ::close(fd);
        failures << QStringLiteral("%1 port %2: %3").arg(address).arg(port).arg(failure);
    }
    throw EConnectionProbeError(failures.join(QStringLiteral("; ")));
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : m_fd(other.m_fd), m_address(std::move(other.m_address)) {
    // Ownership of the descriptor moves with it; -1 keeps the destructor of the moved-from object
    // from closing a socket that the new one uses.
    other.m_fd = -1;
}

TcpConnection::~TcpConnection() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

ProxyConnectAnswer parseProxyConnectAnswer(const QByteArray& head) {
    const qsizetype end = head.indexOf("\r\n");
    const QByteArray line = end < 0 ? head : head.left(end);
    // "HTTP/1.1 200 Connection established": a version, three digits, an optional reason.
    const QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    // A code that is not exactly three characters leaves ok false and is rejected below. The lower
    // bound of 100 then catches what toInt accepts but HTTP does not, such as "099" or "-12".
    const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
    if (!line.startsWith("HTTP/") || !ok || status < 100) {
        throw EConnectionProbeError(QStringLiteral("the proxy's answer is no HTTP answer: \"%1\"")
                                        .arg(QString::fromLatin1(line.left(80))));
    }
    ProxyConnectAnswer answer;
    answer.status = status;
    if (parts.size() >= 3) {
        // Cut from the line rather than taken from parts, since the reason may hold spaces itself.
        // For "HTTP/1.1 200 Connection established" the offset is 8 + 3 + 2 = 13, the 2 being the
        // two separating spaces.
        answer.reason = QString::fromLatin1(line.mid(parts[0].size() + parts[1].size() + 2));
    }
    return answer;
}

void openProxyTunnel(const TcpConnection& connection, const QString& host, int port,
                     const QByteArray& credentials, std::chrono::milliseconds timeout) {
    limitBlockingCalls(connection.fd(), timeout);
    // An IPv6 literal needs brackets so that its own colons are not taken for the one before the
    // port: 2001:db8::7 and 443 give "[2001:db8::7]:443".
    const QByteArray authority =
        (addressFamily(host) == AF_INET6 ? '[' + host.toUtf8() + ']' : host.toUtf8()) + ':' +
        QByteArray::number(port);
    QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!credentials.isEmpty()) {
        request += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    }
    request += "\r\n";
    // MSG_NOSIGNAL turns a write to a connection the proxy has closed into an EPIPE error; without
    // it SIGPIPE would end the process by default.
    if (::send(connection.fd(), request.constData(), static_cast<size_t>(request.size()),
               MSG_NOSIGNAL) != request.size()) {
        throw EConnectionProbeError(
            QStringLiteral("the proxy took no request: %1").arg(systemError(errno)));
    }
    // Byte by byte, so nothing of the tunnel's first bytes is read with the head.
    QByteArray head;
    while (!head.endsWith("\r\n\r\n")) {
        char c = 0;
        const ssize_t n = ::recv(connection.fd(), &c, 1, 0);
        if (n <= 0) {
            throw EConnectionProbeError(
                n == 0 ? QStringLiteral("the proxy closed the connection without an answer")
                       : QStringLiteral("the proxy did not answer: %1").arg(systemError(errno)));
        }
        head.append(c);
        if (head.size() > kMaxProxyAnswer) {
            throw EConnectionProbeError(QStringLiteral("the proxy's answer has no end"));
        }
    }
    const ProxyConnectAnswer answer = parseProxyConnectAnswer(head);
    // Integer division makes any 2xx status a success: 200 / 100 is 2, while 407 / 100 is 4.
    if (answer.status / 100 != 2) {
        throw EConnectionProbeError(
            QStringLiteral("the proxy refused a tunnel to %1: %2 %3")
                .arg(QString::fromUtf8(authority))
                .arg(answer.status)
                .arg(answer.reason) +
            (answer.status == 407 ? QStringLiteral(" (check the proxy's user name and password)")
                                  : QString()));
    }
}

TlsPeer tlsHandshake(const TcpConnection& connection, const QString& host, const QString& caFile,
                     std::chrono::milliseconds timeout) {
    limitBlockingCalls(connection.fd(), timeout);
    // OpenSSL's error queue belongs to the thread, so an entry left by earlier work could
    // otherwise be reported as the reason for a failure here.
    ERR_clear_error();
    const SslCtx ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) {
        throw EConnectionProbeError(QStringLiteral("TLS could not start: %1").arg(openSslError()));
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    const bool loaded = caFile.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                            : SSL_CTX_load_verify_locations(
                                  ctx.get(), caFile.toLocal8Bit().constData(), nullptr) == 1;
    if (!loaded) {
        throw EConnectionProbeError(
            QStringLiteral("the trusted certificates could not be read from %1: %2")
                .arg(caFile.isEmpty() ? QStringLiteral("the system's store") : caFile,
                     openSslError()));
    }
    // The handshake goes on whatever the verification says, so the reason can be shown.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const Ssl ssl(SSL_new(ctx.get()), &SSL_free);
    // An address is matched against the certificate's IP entries and a name against its DNS names,
    // so each needs its own check. Only a name is also sent as the server name (SNI), which does
    // not allow literal addresses. Both must be set before SSL_connect.
    const bool isAddress = addressFamily(host) != 0;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.toLatin1().constData());
    } else {
        const QByteArray name = host.toUtf8();
        X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size()));
        // SSL_set_tlsext_host_name without its macro's cast.
        SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(name.constData()));
    }
    // SSL_set_fd does not take over the descriptor: freeing ssl leaves the socket open, and
    // connection closes it.
    SSL_set_fd(ssl.get(), connection.fd());
    if (SSL_connect(ssl.get()) != 1) {
        const QString reason = openSslError();
        throw EConnectionProbeError(
            QStringLiteral("no TLS handshake: %1")
                .arg(reason.isEmpty() ? QStringLiteral("the server closed the connection or did "
                                                       "not answer in time")
                                      : reason));
    }
    TlsPeer peer;
    peer.protocol = QString::fromLatin1(SSL_get_version(ssl.get()));
    peer.cipher = QString::fromLatin1(SSL_get_cipher_name(ssl.get()));
    const Cert cert(SSL_get1_peer_certificate(ssl.get()), &X509_free);
    if (cert) {
        peer.subject = nameText(X509_get_subject_name(cert.get()));
        peer.issuer = nameText(X509_get_issuer_name(cert.get()));
        peer.validFrom = timeText(X509_get0_notBefore(cert.get()));
        peer.validUntil = timeText(X509_get0_notAfter(cert.get()));
        peer.altNames = altNamesOf(cert.get());
    }
    // Without a certificate SSL_get_verify_result reports X509_V_OK, which would make verified()
    // true. An error code is put in its place.
    peer.verifyResult = cert ? SSL_get_verify_result(ssl.get()) : X509_V_ERR_UNSPECIFIED;
    peer.verifyReason = cert ? QString::fromLatin1(X509_verify_cert_error_string(peer.verifyResult))
                             : QStringLiteral("the server showed no certificate");
    // Sends the closing alert without waiting for the server's own; the details are already copied
    // into peer.
    SSL_shutdown(ssl.get());
    return peer;
}

} // namespace kv::net

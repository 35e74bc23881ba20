#pragma once

#include "common/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace kv::net {

// One step of reaching a server failed; the message says which and why, never a secret.
KV_DECLARE_EXCEPTION(EConnectionProbeError, Exception);

// The numeric addresses host resolves to, in the resolver's order (getaddrinfo). Throws
// EConnectionProbeError with the resolver's reason.
//   resolveHost(u"platform.example"_s, 443)  // {"192.0.2.7", "2001:db8::7"}
QStringList resolveHost(const QString& host, int port);

// A connected TCP socket, closed with the object.
class TcpConnection {
public:
    // Connects to the first of addresses (numeric) that accepts within timeout. Throws
    // EConnectionProbeError naming each address and why it failed ("Connection refused").
    static TcpConnection open(const QStringList& addresses, int port,
                              std::chrono::milliseconds timeout);
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&&) = delete;
    TcpConnection(const TcpConnection&) = delete;
    ~TcpConnection();

    int fd() const { return m_fd; }
    // The address that accepted.
    const QString& address() const { return m_address; }

private:
    TcpConnection(int fd, QString address) : m_fd(fd), m_address(std::move(address)) {}

    int m_fd;
    QString m_address;
};

// The status line of a proxy's answer to CONNECT.
struct ProxyConnectAnswer {
    int status = 0;
    QString reason;
};
// Reads the head of a proxy's answer ("HTTP/1.1 200 Connection established\r\n..."). Throws
// EConnectionProbeError for anything that is no HTTP status line.
ProxyConnectAnswer parseProxyConnectAnswer(const QByteArray& head);

// Asks the HTTP proxy at the other end of connection for a tunnel to host:port, with Basic
// credentials ("user:password") when they are not empty. Throws EConnectionProbeError when the
// proxy refuses or does not answer within timeout.
void openProxyTunnel(const TcpConnection& connection, const QString& host, int port,
                     const QByteArray& credentials, std::chrono::milliseconds timeout);

// What a TLS server showed in its handshake, and whether its certificate verifies as the
// agent's transfers verify it: the chain against the trusted certificates, and the host name.
struct TlsPeer {
    QString protocol; // "TLSv1.3"
    QString cipher;
    QString subject; // RFC 2253: "CN=127.0.0.1,O=Example"
    QString issuer;
    QString validFrom; // "2026-12-18 05:00:00 UTC"
    QString validUntil;
    QStringList altNames;  // "DNS:host.example", "IP:127.0.0.1"
    long verifyResult = 0; // OpenSSL's X509_V_* code; 0 verifies
    QString verifyReason;  // OpenSSL's text for verifyResult

    bool verified() const { return verifyResult == 0; }
};

// Runs a TLS handshake over connection for host, trusting caFile (empty: the system's store).
// A certificate that does not verify still gives its details and the reason. Throws
// EConnectionProbeError when no handshake happens.
TlsPeer tlsHandshake(const TcpConnection& connection, const QString& host, const QString& caFile,
                     std::chrono::milliseconds timeout);

} // namespace kv::net

/*
 * Tries the way to the platform's service step by step, from the settings through proxy, name
 * resolution, TCP, TLS and HTTP to a login and logoff, and records an outcome, explaining lines
 * and a duration for each step it runs. Steps read the input and what earlier steps left in the
 * shared State, so their order matters. A step reports failure by throwing; run turns that into a
 * failed result and stops there. The HTTP and login steps use clients of their own, not the
 * connection opened for the TCP and TLS steps.
 */
#include "ConnectionCheck.h"

#include "kernel/KVEBizClientSettings.h"
#include "kernel/PlatformConnection.h"
#include "net/ConnectionProbe.h"
#include "soap/KVSoapContract.h"
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapCodec.h"

#include <QUrl>

#include <openssl/x509_vfy.h>
#include <optional>

namespace kv {

using Clock = std::chrono::steady_clock;

// What one step leaves for the next.
struct ConnectionCheck::State {
    // Set once the settings step has accepted the address; the later steps then rely on a host and
    // on the scheme being http or https.
    QUrl target;
    // The proxy's addresses when the route uses one, otherwise those of the service host.
    QStringList addresses;
    // Opened by connect and given up by tls after the handshake; if tls returns early or fails
    // before that point, run closes it.
    std::optional<net::TcpConnection> connection;
    // The body of the HTTP step's response, which soapAnswer parses.
    QByteArray answer;
    // Created by login and kept, because logoff calls the same client again.
    std::unique_ptr<KVSoapServiceClient> client;
    // Filled from the login's response header. logoff dereferences it and client without a test,
    // so it depends on the login step having passed.
    std::optional<TKVSessionInfo> session;
};

namespace {

// A step that cannot go on: its message is the step's first line.
KV_DECLARE_EXCEPTION(EStepFailed, Exception);

// Why a certificate that does not verify is refused, in the user's terms.
QString certificateAdvice(long code, const QString& host) {
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("its issuer is not among the trusted certificates");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("it is self-signed and not among the trusted certificates");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("it has expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("it is not valid yet (or this computer's clock is wrong)");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("it is not made out for %1").arg(host);
    default:
        // No advice: tls then shows only the verification's own reason and code.
        return QString();
    }
}

// The first bytes of an answer that is not what was expected, printable only.
QString glimpse(const QByteArray& body) {
    // Cut to 120 bytes before decoding, so a large page costs little; a character cut in half is
    // decoded as a replacement character. simplified turns line breaks into single spaces and
    // keeps the result on one line.
    QString text = QString::fromUtf8(body.left(120)).simplified();
    for (QChar& c : text) {
        if (!c.isPrint()) {
            c = u'?';
        }
    }
    return text;
}

int portOf(const QUrl& url) {
    return url.port(url.scheme() == u"https" ? 443 : 80);
}

net::TransferLimits limitsFor(std::chrono::milliseconds stepTimeout) {
    // With 10 seconds per step, postDeadline becomes 20 seconds and floorWindow 10; the other
    // limits keep their defaults. The HTTP and login steps share these values.
    net::TransferLimits limits;
    limits.postDeadline = stepTimeout * 2;
    limits.floorWindow = stepTimeout;
    return limits;
}

} // namespace

ConnectionCheckInput ConnectionCheckInput::of(const TKVEBizClientSettings& settings, QString origin,
                                              QString caFile) {
    // Fills in what follows from the settings. settingsProblem, the user name, the password and
    // the step timeout are left to the caller.
    ConnectionCheckInput input;
    input.settingsOrigin = std::move(origin);
    input.serviceUrl = settings.getServiceURL();
    input.proxy = PlatformConnection(settings, caFile).proxySettings();
    // Needs the proxy settings and the service address set above. The steps use this one decision
    // instead of working out the route again.
    input.route = net::proxyRouteFor(input.proxy, QUrl(input.serviceUrl));
    // Moved only now, because the PlatformConnection above still needed the path.
    input.caFile = std::move(caFile);
    return input;
}

ConnectionCheck::ConnectionCheck(ConnectionCheckInput input)
    : m_input(std::move(input)), m_state(std::make_unique<State>()) {}

// Defined here, where State is a complete type, as unique_ptr needs that to delete it.
ConnectionCheck::~ConnectionCheck() = default;

ConnectionCheckReport ConnectionCheck::run(const StepDone& onStep, const std::atomic<bool>* stop) {
    ConnectionCheckReport report;
    for (int i = 0; i < kCheckStepCount; ++i) {
        // A session the check opened is closed again, stopped or not.
        const bool closesSession = static_cast<CheckStep>(i) == CheckStep::Logoff;
        // The flag is read between steps only, so a step under way first runs to its end.
        if (stop != nullptr && stop->load() && !closesSession) {
            break;
        }
        StepResult& result = report.step(static_cast<CheckStep>(i));
        // Set in advance, so a step only has to speak up when it differs: tls sets Skipped itself,
        // and an exception sets Failed below.
        result.outcome = StepOutcome::Passed;
        const Clock::time_point start = Clock::now();
        try {
            runStep(result);
        } catch (const Exception& e) {
            result.outcome = StepOutcome::Failed;
            // The message goes in front; lines the step had collected before it threw stay below
            // as details.
            result.lines.prepend(e.message());
        } catch (const std::exception& e) {
            result.outcome = StepOutcome::Failed;
            result.lines.prepend(QString::fromLocal8Bit(e.what()));
        }
        result.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        // Called for a failed step too, before the loop ends, and in the thread that called run.
        if (onStep) {
            onStep(result);
        }
        // Later steps need what this one should have left in State, so none may follow a failure.
        // A skipped step does not end the check.
        if (result.outcome == StepOutcome::Failed) {
            break;
        }
    }
    // Closes the connection where tls did not, as with a plain http address or a check stopped
    // after connecting.
    m_state->connection.reset();
    return report;
}

void ConnectionCheck::runStep(StepResult& result) {
    // There is no default, so that a compiler can warn when a new step has no case here.
    switch (result.step) {
    case CheckStep::Settings:
        return settings(result);
    case CheckStep::Proxy:
        return proxy(result);
    case CheckStep::NameResolution:
        return resolve(result);
    case CheckStep::TcpConnect:
        return connect(result);
    case CheckStep::Tls:
        return tls(result);
    case CheckStep::Http:
        return http(result);
    case CheckStep::SoapAnswer:
        return soapAnswer(result);
    case CheckStep::Login:
        return login(result);
    case CheckStep::Logoff:
        return logoff(result);
    }
}

void ConnectionCheck::settings(StepResult& result) {
    // Added before the checks, so that a failed step still shows which address was read and where
    // it came from.
    result.lines << QStringLiteral("values from %1").arg(m_input.settingsOrigin)
                 << QStringLiteral("service address %1").arg(m_input.serviceUrl);
    if (!m_input.settingsProblem.isEmpty()) {
        throw EStepFailed(m_input.settingsProblem);
    }
    const QUrl url(m_input.serviceUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"http" && url.scheme() != u"https")) {
        throw EStepFailed(
            QStringLiteral("the service address is not an http or https address: check the "
                           "\"URL\" of the platform validation server"));
    }
    m_state->target = url;
}

void ConnectionCheck::proxy(StepResult& result) {
    // Nothing is contacted in this step: it explains the route already decided in the input and
    // fails only if that route has a problem.
    const net::ProxyRoute& route = m_input.route;
    using Source = net::ProxyRoute::Source;
    if (!route.note.isEmpty()) {
        result.lines << route.note;
    }
    if (route.source == Source::None) {
        // Prepended so that the source of the route stands above the note added before it.
        result.lines.prepend(QStringLiteral(
            "none: a direct connection (no proxy in the settings or the environment)"));
        return;
    }
    result.lines.prepend(
        route.source == Source::Settings
            ? QStringLiteral("from the settings: %1").arg(route.shown)
            : QStringLiteral("from the environment (%1): %2").arg(route.variable, route.shown));
    if (!route.userName.isEmpty()) {
        result.lines << QStringLiteral("with the user name %1").arg(route.userName);
    }
    // Comes before the problem test on purpose: a faulty proxy entry does not matter for a host
    // that bypasses the proxy.
    if (!route.bypassedBy.isEmpty()) {
        result.lines << QStringLiteral("bypassed for %1 (\"%2\"): a direct connection")
                            .arg(m_state->target.host(), route.bypassedBy);
        return;
    }
    if (!route.problem.isEmpty()) {
        throw EStepFailed(route.problem);
    }
}

void ConnectionCheck::resolve(StepResult& result) {
    const net::ProxyRoute& route = m_input.route;
    // With a proxy only the proxy's name has to resolve on this computer. Looking up the service
    // host here could fail although requests through the proxy work.
    const QString host = route.used() ? route.host : m_state->target.host();
    m_state->addresses =
        net::resolveHost(host, route.used() ? route.port : portOf(m_state->target));
    result.lines << QStringLiteral("%1: %2").arg(host,
                                                 m_state->addresses.join(QStringLiteral(", ")));
    if (route.used()) {
        result.lines
            << QStringLiteral("the proxy; it resolves %1 itself").arg(m_state->target.host());
    }
}

void ConnectionCheck::connect(StepResult& result) {
    const net::ProxyRoute& route = m_input.route;
    const int port = route.used() ? route.port : portOf(m_state->target);
    // Connects to the proxy when the route uses one, which is why tls has to open a tunnel before
    // its handshake. The list holds the addresses resolve found; address() names the one in use.
    m_state->connection.emplace(
        net::TcpConnection::open(m_state->addresses, port, m_input.stepTimeout));
    result.lines << QStringLiteral("connected to %1 port %2%3")
                        .arg(m_state->connection->address())
                        .arg(port)
                        .arg(route.used() ? QStringLiteral(" (the proxy)") : QString());
}

void ConnectionCheck::tls(StepResult& result) {
    const QUrl& target = m_state->target;
    const net::ProxyRoute& route = m_input.route;
    if (target.scheme() != u"https") {
        // Skipped is a normal return, so run goes on to the HTTP step.
        result.outcome = StepOutcome::Skipped;
        result.lines << QStringLiteral("not used: the service address is plain http");
        return;
    }
    if (route.used()) {
        if (route.scheme != u"http") {
            result.outcome = StepOutcome::Skipped;
            result.lines << QStringLiteral("not looked at through a %1 proxy: the HTTP step shows "
                                           "what the agent meets")
                                .arg(route.scheme);
            return;
        }
        // Sent as "user:password" in UTF-8, and left empty when the route has no user name.
        const QByteArray credentials =
            route.userName.isEmpty() ? QByteArray()
                                     : route.userName.toUtf8() + ':' + route.password.toUtf8();
        // Has to precede the handshake: through the tunnel the TLS partner is the service, so the
        // certificate examined below is the service's and not the proxy's.
        net::openProxyTunnel(*m_state->connection, target.host(), portOf(target), credentials,
                             m_input.stepTimeout);
        result.lines << QStringLiteral("a tunnel through the proxy to %1").arg(target.host());
    }
    // A certificate that does not verify does not throw here; the verdict comes back in peer, so
    // that subject, issuer and dates can be listed before the step fails.
    const net::TlsPeer peer =
        net::tlsHandshake(*m_state->connection, target.host(), m_input.caFile, m_input.stepTimeout);
    m_state->connection.reset();
    result.lines << QStringLiteral("%1, %2").arg(peer.protocol, peer.cipher)
                 << QStringLiteral("subject: %1").arg(peer.subject)
                 << QStringLiteral("issuer: %1").arg(peer.issuer)
                 << QStringLiteral("valid from %1 until %2").arg(peer.validFrom, peer.validUntil);
    if (!peer.altNames.isEmpty()) {
        result.lines << QStringLiteral("names: %1").arg(peer.altNames.join(QStringLiteral(", ")));
    }
    result.lines << QStringLiteral("trusted certificates: %1")
                        .arg(m_input.caFile.isEmpty() ? QStringLiteral("the system's store")
                                                      : m_input.caFile);
    if (peer.verified()) {
        result.lines.prepend(QStringLiteral("the certificate verifies for %1").arg(target.host()));
        return;
    }
    // For an expired certificate the message ends in the library's reason, then "(10): it has
    // expired"; a code without advice ends after the bracket.
    const QString advice = certificateAdvice(peer.verifyResult, target.host());
    throw EStepFailed(QStringLiteral("the server's certificate does not verify: %1 (%2)%3")
                          .arg(peer.verifyReason)
                          .arg(peer.verifyResult)
                          .arg(advice.isEmpty() ? QString() : QStringLiteral(": ") + advice));
}

void ConnectionCheck::http(StepResult& result) {
    net::HttpOptions options;
    options.limits = limitsFor(m_input.stepTimeout);
    // Makes its own way to the service from the proxy settings, so a proxy scheme that the TLS
    // step passed over is exercised here.
    const net::HttpClient client(m_input.proxy, {m_input.caFile}, options);
    // A call that needs no session and changes nothing: without one it answers false.
    soap::Writer call(soap::kServiceNs, QStringLiteral("checkSession"));
    // The quotes around the SOAPAction value belong to the header: SOAP 1.1 defines it as a quoted
    // string.
    const net::HttpResponse response =
        client.post(m_input.serviceUrl, call.toBytes(),
                    {{"Content-Type", "text/xml; charset=\"utf-8\""},
                     {"SOAPAction", '"' + soap::soapAction("checkSession") + '"'}});
    const QString line =
        QStringLiteral("POST %1: %2 %3, %4, %5 bytes")
            .arg(m_input.serviceUrl)
            .arg(response.status)
            .arg(response.statusText, response.contentType.isEmpty()
                                          ? QStringLiteral("no content type")
                                          : QString::fromLatin1(response.contentType))
            .arg(response.body.size());
    // Status 500 passes because SOAP 1.1 sends its faults with it; soapAnswer then tells a fault
    // from an error page. A 302 or 404 fails, with the status line first and the start of the body
    // below.
    if (response.status >= 300 && response.status != 500) {
        result.lines << glimpse(response.body);
        throw EStepFailed(line);
    }
    result.lines << line;
    m_state->answer = response.body;
}

void ConnectionCheck::soapAnswer(StepResult& result) {
    try {
        // Whether the value is true or false does not decide the step; that it can be read as a
        // SOAP answer does.
        soap::Reader reader(m_state->answer);
        result.lines << QStringLiteral("checkSession without a session answered %1")
                            .arg(reader.get<bool>("return") ? QStringLiteral("true")
                                                            : QStringLiteral("false"));
    } catch (const ERemotableException& e) {
        // The step still passes: a fault proves that a SOAP service answered, which is what is
        // being tested.
        result.lines
            << QStringLiteral("a SOAP fault, the service's own answer: %1").arg(e.message());
    } catch (const ESOAPDomConvertError& e) {
        result.lines << QStringLiteral("the answer begins: %1").arg(glimpse(m_state->answer));
        throw EStepFailed(QStringLiteral("the answer is no SOAP message of the platform (%1): "
                                         "check the service address")
                              .arg(e.message()));
    }
}

void ConnectionCheck::login(StepResult& result) {
    if (m_input.userName.isEmpty()) {
        throw EStepFailed(QStringLiteral("no user name was given"));
    }
    result.lines << QStringLiteral("user %1").arg(m_input.userName);
    // Stored before the call, since the session to be closed later belongs to this client.
    m_state->client = std::make_unique<KVSoapServiceClient>(m_input.serviceUrl, m_input.proxy,
                                                            net::TlsSettings{m_input.caFile},
                                                            limitsFor(m_input.stepTimeout));
    bool accepted = false;
    try {
        accepted = m_state->client->Login(m_input.userName, m_input.password);
    } catch (const ERemotableException& e) {
        // Only a fault is worded as a refusal. Other exceptions, such as a broken connection,
        // reach run with their own message.
        throw EStepFailed(QStringLiteral("the platform refused the login: %1").arg(e.message()));
    }
    if (!accepted) {
        throw EStepFailed(QStringLiteral("the platform refused the login: it answered false"));
    }
    m_state->session = m_state->client->responseHeader();
    // Login's result says only that the user was accepted; the session arrives in the response
    // header. Without one there would be nothing for logoff to close.
    if (!m_state->session) {
        throw EStepFailed(QStringLiteral("the platform accepted the login but opened no session"));
    }
    const TKVSessionInfo& s = *m_state->session;
    // Replaces the "user" line, which is therefore seen only when the login fails.
    result.lines = QStringList{QStringLiteral("logged in as %1").arg(m_input.userName)};
    result.lines << QStringLiteral("name: %1 %2; company: %3; customer: %4")
                        .arg(s.FirstName, s.LastName, s.CompanyName, s.custNo);
}

void ConnectionCheck::logoff(StepResult& result) {
    // The call has to carry the session from the login, since that header tells the platform which
    // one to end.
    m_state->client->setOutboundHeader(*m_state->session);
    if (!m_state->client->Logoff()) {
        throw EStepFailed(QStringLiteral("the platform answered false: the session stays open "
                                         "until it expires"));
    }
    result.lines << QStringLiteral("logged off again");
}

} // namespace kv

/*
 * Drives the kvplatform executable from tests, as one-off commands through runPlatform and as a
 * server through ServedPlatform, and talks to that server with SOAP over HTTP. A call is built by
 * soapCall, sent by post and read back with soap::Reader. PlatformTest ties these together and
 * gathers passwords and session ids in secrets while a test runs; its TearDown stops the server
 * and then searches the log for them. Most helpers record a test failure and return an empty or
 * negative result instead of throwing.
 */
#include "PlatformFixture.h"

#include "soap/KVSoapContract.h"

#include <QFile>

#include <signal.h>

namespace kv::test {

const QString kServicePath = QStringLiteral("/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService");

namespace {

// Applies to each wait on its own, so a command may take this long to start and as long again to
// end.
constexpr int kProcessTimeoutMs = 60000;
const QString kExecutable = QStringLiteral(KVPLATFORM_EXECUTABLE);

} // namespace

// Makes a self-signed certificate and returns the paths of certificate and key, or two empty
// strings after recording a failure. The address is repeated as subjectAltName because TLS clients
// match an IP address against that entry. The -nodes option leaves the key without a passphrase,
// so nothing has to prompt for one.
std::pair<QString, QString> makeLoopbackCertificate(const TestEnvironment& env) {
    const QString cert = env.path(QStringLiteral("cert.pem"));
    const QString key = env.path(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl failed: " << openssl.readAllStandardError().toStdString();
        return {};
    }
    return {cert, key};
}

// Runs one command to its end with input on its standard input. The exit code is -1 when the
// process crashed or had to be killed, which keeps those cases apart from an ordinary exit.
CommandResult runPlatform(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(kExecutable, arguments);
    if (!process.waitForStarted(kProcessTimeoutMs)) {
        ADD_FAILURE() << "kvplatform did not start";
        return {};
    }
    process.write(input);
    // Closing the channel gives the command its end of input; one that reads to the end would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        ADD_FAILURE() << "kvplatform did not end";
        process.kill();
        // Waits once more so that the killed process is reaped and its exit status is settled
        // before it is read below.
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Expects user lines first, then the roots file, then the publisher, and uses the fields already
// filled to know where it is. For "anna pw", "publisher roots: /r.pem", "publisher: X" the result
// is one user, /r.pem and X. A user line after the roots line, or a second publisher, is reported
// as unexpected.
DemoOutput readDemoOutput(const QString& out) {
    DemoOutput demo;
    const QString rootsPrefix = QStringLiteral("publisher roots: ");
    const QString publisherPrefix = QStringLiteral("publisher: ");
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Empty parts are kept, so "anna  pw" with two blanks gives three words and is refused as
        // a user line.
        const QStringList words = line.split(u' ');
        if (demo.rootsFile.isEmpty() && line.startsWith(rootsPrefix)) {
            demo.rootsFile = line.mid(rootsPrefix.size());
        } else if (!demo.rootsFile.isEmpty() && demo.publisher.isEmpty() &&
                   line.startsWith(publisherPrefix)) {
            demo.publisher = line.mid(publisherPrefix.size());
        } else if (demo.rootsFile.isEmpty() && words.size() == 2 && !words[0].isEmpty() &&
                   !words[1].isEmpty()) {
            demo.users.emplace_back(words[0], words[1]);
        } else {
            ADD_FAILURE() << "demo printed an unexpected line: " << line.toStdString();
        }
    }
    EXPECT_FALSE(demo.publisher.isEmpty()) << out.toStdString();
    return demo;
}

// Covers tests that end without calling stop, so that no server process outlives its test.
ServedPlatform::~ServedPlatform() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Port 0 lets the system choose a free port, and the server's first output line tells which one.
// The address after the prefix becomes the base URL for calls, so start must have succeeded before
// url is of use.
bool ServedPlatform::start(const QString& dataFolder, const QStringList& extra) {
    // A file, not a pipe: a test that keeps the server busy without running an event loop
    // would fill a pipe, and the server would wait to write its log.
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("platform.log")));
    m_process.start(kExecutable,
                    QStringList{QStringLiteral("serve"), QStringLiteral("--data"), dataFolder,
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                        extra);
    // Goes round again while only part of a line has come. The wait fails on a timeout or when the
    // process ends, and then the line read below lacks the prefix.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(kProcessTimeoutMs)) {
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    if (!line.startsWith(prefix)) {
        ADD_FAILURE() << "kvplatform serve said \"" << line.toStdString() << "\", then "
                      << log().toStdString();
        return false;
    }
    m_url = line.mid(prefix.size());
    return true;
}

// Needs a running process: without one processId is 0, and kill would address the caller's whole
// process group. Returns the exit code, or -1 after a crash or a timeout.
int ServedPlatform::stop(int signal) {
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    if (!m_process.waitForFinished(kProcessTimeoutMs)) {
        ADD_FAILURE() << "kvplatform serve did not end on SIGTERM";
        return -1;
    }
    log();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// Reads the file afresh on each call and gives empty text when it cannot be opened.
QString ServedPlatform::log() {
    QFile file(m_logDir.filePath(QStringLiteral("platform.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Builds the request bytes without sending them. An empty session id leaves the session header
// out, and an empty fill makes a call without parameters.
QByteArray soapCall(const char* operation, const std::function<void(soap::Writer&)>& fill,
                    const QString& sessionId) {
    soap::Writer writer(soap::kServiceNs, QString::fromLatin1(operation));
    if (!sessionId.isEmpty()) {
        TKVSessionInfo session;
        session.SessionID = sessionId;
        writer.header(soap::kSessionHeader, soap::kHeaderNs, session);
    }
    if (fill) {
        fill(writer);
    }
    return writer.toBytes();
}

net::HttpResponse post(const QString& url, const QByteArray& body, const net::TlsSettings& tls) {
    const net::HttpClient http({}, tls);
    // Without keep-alive, so that stopping the server need not wait for idle connections.
    return http.post(url, body,
                     {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"Connection", "close"}});
}

// The reader's constructor raises a SOAP fault as an exception, so building it is the whole test.
// Empty text means that no fault was raised; exceptions of other types pass through to the caller.
QString faultOf(const QByteArray& body) {
    try {
        soap::Reader reader(body);
    } catch (const ERemotableException& e) {
        return e.message();
    }
    return {};
}

// Does nothing when the server is not running, so a test that stops it itself also skips the log
// search. Stopping comes first so that lines written during shutdown are searched as well.
void PlatformTest::TearDown() {
    if (!platform.isRunning()) {
        return;
    }
    EXPECT_EQ(platform.stop(), 0);
    const QString log = platform.log();
    for (const QString& secret : secrets) {
        EXPECT_FALSE(log.contains(secret)) << "the log holds a secret: " << log.toStdString();
    }
}

// The password goes in as a line on standard input and not as an argument. It joins secrets for
// the search in TearDown.
void PlatformTest::addUser(const QString& user, const QString& password, const QStringList& extra) {
    const CommandResult result =
        runPlatform(QStringList{QStringLiteral("adduser"), QStringLiteral("--data"), dataFolder(),
                                QStringLiteral("--user"), user} +
                        extra,
                    password.toUtf8() + '\n');
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    secrets << password;
}

platform::PlatformStore PlatformTest::store() const {
    return platform::PlatformStore(dataFolder() + QStringLiteral("/platform.db"));
}

net::HttpResponse PlatformTest::call(const char* operation,
                                     const std::function<void(soap::Writer&)>& fill,
                                     const QString& sessionId, const QString& path) {
    return post(platform.url() + path, soapCall(operation, fill, sessionId));
}

// A good login answers in two places: the return value is true and the session comes in a SOAP
// header. Without that header the test fails and an empty session is returned. The session id
// joins secrets, since it must not reach the log either.
TKVSessionInfo PlatformTest::login(const QString& user, const QString& password,
                                   const QString& path) {
    const net::HttpResponse answer = call(
        "Login",
        [&](soap::Writer& w) {
            w.param("aUserName", user);
            w.param("aPassword", password);
        },
        {}, path);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    soap::Reader reader(answer.body);
    EXPECT_TRUE(reader.get<bool>("return"));
    const std::optional<TKVSessionInfo> session =
        reader.header<TKVSessionInfo>(soap::kSessionHeader);
    EXPECT_TRUE(session.has_value()) << "the answer has no session header";
    if (!session) {
        return {};
    }
    secrets << session->SessionID;
    return *session;
}

// For operations that take no parameters and answer with a single truth value; the empty fill
// leaves the request body without any.
bool PlatformTest::ask(const char* operation, const QString& sessionId) {
    const net::HttpResponse answer = call(operation, {}, sessionId);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    return soap::Reader(answer.body).get<bool>("return");
}

} // namespace kv::test

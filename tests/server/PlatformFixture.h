#pragma once

#include "net/HttpClient.h"
#include "server/PlatformStore.h"
#include "soap/KVSoapTypes.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

namespace kv::soap {
class Writer;
} // namespace kv::soap

namespace kv::test {

// The service path the agent uses by default.
extern const QString kServicePath;

// What a finished kvplatform command left.
struct CommandResult {
    int exitCode = -1; // -1 when it did not end normally
    QString out;
    QString err;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command in env's folder:
// the certificate's and the key's paths (empty, and a test failure, when openssl fails).
std::pair<QString, QString> makeLoopbackCertificate(const TestEnvironment& env);

// Runs kvplatform with arguments, input on its standard input, and waits for its end.
CommandResult runPlatform(const QStringList& arguments, const QByteArray& input = {});

// What `kvplatform demo` printed: the "user password" lines, then the publisher's roots file
// and name.
struct DemoOutput {
    std::vector<std::pair<QString, QString>> users;
    QString rootsFile;
    QString publisher;
};
// Reads demo's standard output; a test failure for any line out of that form or order.
DemoOutput readDemoOutput(const QString& out);

// `kvplatform serve` running as a process of its own on a free port.
//
//   ServedPlatform platform;
//   ASSERT_TRUE(platform.start(dataFolder));
//   post(platform.serviceUrl(), body);
class ServedPlatform {
public:
    ~ServedPlatform();

    // Starts serving dataFolder with extra arguments; false (and a test failure) when it does
    // not say where it listens.
    bool start(const QString& dataFolder, const QStringList& extra = {});
    // Ends it with signal; its exit status (-1 when it did not end normally).
    int stop(int signal = SIGTERM);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Its process id, for a look at /proc.
    qint64 processId() const { return m_process.processId(); }

    // "http://127.0.0.1:PORT" (or https).
    const QString& url() const { return m_url; }
    // url() with kServicePath.
    QString serviceUrl() const { return m_url + kServicePath; }
    // Its standard error so far: one line per request.
    QString log();

private:
    QTemporaryDir m_logDir;
    QProcess m_process;
    QString m_url;
};

// A SOAP call of the platform's service built as the agent builds it, with a session header
// carrying sessionId unless it is empty.
QByteArray soapCall(const char* operation, const std::function<void(soap::Writer&)>& fill = {},
                    const QString& sessionId = {});
// POSTs body as a SOAP request to url.
net::HttpResponse post(const QString& url, const QByteArray& body,
                       const net::TlsSettings& tls = {});
// The fault string of a SOAP answer; empty when it holds no fault.
QString faultOf(const QByteArray& body);

// A private data folder, kvplatform commands on it, and `kvplatform serve` on it. At the end
// the server must stop cleanly on SIGTERM, and its log must hold no password or session id
// the test used.
class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override;

    // The data folder: "<temporary>/data".
    QString dataFolder() const { return env.path(QStringLiteral("data")); }
    // Adds user with password and further adduser arguments; a test failure when it fails.
    void addUser(const QString& user, const QString& password, const QStringList& extra = {});
    // Starts serving the data folder.
    bool serve(const QStringList& extra = {}) { return platform.start(dataFolder(), extra); }
    // The store the platform uses, opened by the test.
    platform::PlatformStore store() const;

    // Calls operation of the served platform at path.
    net::HttpResponse call(const char* operation,
                           const std::function<void(soap::Writer&)>& fill = {},
                           const QString& sessionId = {}, const QString& path = kServicePath);
    // Logs in, expecting success; the answer's session header.
    TKVSessionInfo login(const QString& user, const QString& password,
                         const QString& path = kServicePath);
    // Calls an operation without parameters that answers a boolean, expecting HTTP 200.
    bool ask(const char* operation, const QString& sessionId);

    TestEnvironment env;
    ServedPlatform platform;
    QStringList secrets; // passwords and session ids: never in the log
};

} // namespace kv::test

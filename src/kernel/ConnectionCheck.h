#pragma once

#include "kernel/ConnectionCheckReport.h"
#include "net/HttpClient.h"
#include "net/ProxyRoute.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace kv {

class TKVEBizClientSettings;

// What a connection check needs, taken on the thread that owns the settings; the check itself
// may then run on any thread.
struct ConnectionCheckInput {
    QString settingsOrigin;  // where the values come from, for the report
    QString settingsProblem; // why the settings could not be read; empty when they could
    QString serviceUrl;
    net::ProxySettings proxy; // as the agent's SOAP calls get them
    net::ProxyRoute route;    // the proxy those calls go through, if any
    QString caFile;           // empty: the system's store
    QString userName;
    QString password;
    std::chrono::milliseconds stepTimeout{15000}; // for each network step

    // The service address and proxy of settings, and the environment's proxy variables.
    //   auto input = ConnectionCheckInput::of(settings, file, environment.caFile);
    static ConnectionCheckInput of(const TKVEBizClientSettings& settings, QString origin,
                                   QString caFile);
};

// Runs the steps a login takes, one after the other, timing each: the settings and address,
// the proxy, name resolution, TCP connect, TLS, an HTTP exchange with the service, its SOAP
// answer, and a login with the user (logged off again at once). Stops at the first step that
// fails.
//
//   ConnectionCheckReport report = ConnectionCheck(input).run();
//   std::fputs(qPrintable(report.text()), stdout);
class ConnectionCheck {
public:
    using StepDone = std::function<void(const StepResult&)>;

    explicit ConnectionCheck(ConnectionCheckInput input);
    ~ConnectionCheck();

    // Runs the check, calling onStep on this thread after each step that ran. When stop becomes
    // true, the steps not begun yet stay not run.
    ConnectionCheckReport run(const StepDone& onStep = {}, const std::atomic<bool>* stop = nullptr);

private:
    struct State;

    void runStep(StepResult& result);
    void settings(StepResult& result);
    void proxy(StepResult& result);
    void resolve(StepResult& result);
    void connect(StepResult& result);
    void tls(StepResult& result);
    void http(StepResult& result);
    void soapAnswer(StepResult& result);
    void login(StepResult& result);
    void logoff(StepResult& result);

    ConnectionCheckInput m_input;
    std::unique_ptr<State> m_state;
};

} // namespace kv

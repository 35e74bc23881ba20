#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <optional>

namespace kv {

// The steps a login takes, in their order.
enum class CheckStep {
    Settings,
    Proxy,
    NameResolution,
    TcpConnect,
    Tls,
    Http,
    SoapAnswer,
    Login,
    Logoff,
};
inline constexpr int kCheckStepCount = 9;

enum class StepOutcome { NotRun, Passed, Skipped, Failed };

// What one step did: its outcome, how long it took, and what it found (the first line says it
// in short). Never a password or session id.
struct StepResult {
    CheckStep step = CheckStep::Settings;
    StepOutcome outcome = StepOutcome::NotRun;
    std::chrono::microseconds took{0};
    QStringList lines;
};

// The steps of one connection check. The check stops at the first failing step; the steps after
// it stay NotRun.
class ConnectionCheckReport {
public:
    // Exit statuses of kvebizcc-check: 0 when the login works, 1 for wrong usage, and
    // kFirstStepStatus + the failing step's index (3 = settings ... 11 = log off).
    static constexpr int kUsageStatus = 1;
    static constexpr int kFirstStepStatus = 3;

    ConnectionCheckReport();

    const StepResult& step(CheckStep step) const;
    StepResult& step(CheckStep step);
    // The failing step, if one failed.
    std::optional<CheckStep> failedStep() const;
    // Whether the user logged in (and off again).
    bool loginWorks() const;
    // 0 when the login works, otherwise the failing step's status.
    int exitStatus() const;
    // The report for people: one block per step, then the result.
    QString text() const;

private:
    std::array<StepResult, kCheckStepCount> m_steps;
};

// "Name resolution".
QString stepName(CheckStep step);
// One step's block of the report: "[ ok ] TCP connect (2 ms)" and its lines, indented.
QString stepText(const StepResult& result);

} // namespace kv

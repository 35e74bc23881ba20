/*
 * Turns the results of a login check into text for people and an exit status. The report holds one
 * slot per step, indexed by the step's enum value; the non-const step() hands out a slot to be
 * filled in, and the other methods work out their answer from the slots when called. A failed step
 * decides both the status and the closing line of the text, while a check that ended early without
 * a failure gets a closing line of its own.
 */
#include "ConnectionCheckReport.h"

namespace kv {

namespace {

int indexOf(CheckStep step) {
    return static_cast<int>(step);
}

QString marker(StepOutcome outcome) {
    switch (outcome) {
    case StepOutcome::Passed:
        return QStringLiteral("[ ok ]");
    case StepOutcome::Skipped:
        return QStringLiteral("[ -- ]");
    case StepOutcome::Failed:
        return QStringLiteral("[FAIL]");
    case StepOutcome::NotRun:
        break;
    }
    return QStringLiteral("[    ]");
}

// Under 10 ms one decimal is kept; from there on the fraction is cut off, not rounded: 2345 µs
// gives "2.3 ms", 15900 µs gives "15 ms".
QString durationText(std::chrono::microseconds took) {
    if (took < std::chrono::milliseconds(10)) {
        return QString::number(static_cast<double>(took.count()) / 1000.0, 'f', 1) +
               QStringLiteral(" ms");
    }
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
           QStringLiteral(" ms");
}

} // namespace

QString stepName(CheckStep step) {
    static const std::array<QString, kCheckStepCount> names = {
        QStringLiteral("Settings"),    QStringLiteral("Proxy"), QStringLiteral("Name resolution"),
        QStringLiteral("TCP connect"), QStringLiteral("TLS"),   QStringLiteral("HTTP"),
        QStringLiteral("SOAP answer"), QStringLiteral("Login"), QStringLiteral("Log off")};
    // The names follow the order of CheckStep, so a new step needs its name at the same position;
    // at() throws for a value outside the list.
    return names.at(static_cast<size_t>(indexOf(step)));
}

QString stepText(const StepResult& result) {
    QString text = marker(result.outcome) + u' ' + stepName(result.step);
    if (result.outcome == StepOutcome::NotRun) {
        text += QStringLiteral(": not run");
    } else {
        text += QStringLiteral(" (") + durationText(result.took) + u')';
    }
    text += u'\n';
    for (const QString& line : result.lines) {
        text += QStringLiteral("    ") + line + u'\n';
    }
    return text;
}

ConnectionCheckReport::ConnectionCheckReport() {
    for (int i = 0; i < kCheckStepCount; ++i) {
        // Labelled up front, so that a step that never runs still appears under its own name.
        m_steps.at(static_cast<size_t>(i)).step = static_cast<CheckStep>(i);
    }
}

const StepResult& ConnectionCheckReport::step(CheckStep step) const {
    return m_steps.at(static_cast<size_t>(indexOf(step)));
}

StepResult& ConnectionCheckReport::step(CheckStep step) {
    return m_steps.at(static_cast<size_t>(indexOf(step)));
}

std::optional<CheckStep> ConnectionCheckReport::failedStep() const {
    for (const StepResult& result : m_steps) {
        if (result.outcome == StepOutcome::Failed) {
            return result.step;
        }
    }
    return std::nullopt;
}

bool ConnectionCheckReport::loginWorks() const {
    // A skipped login or log off does not count as working.
    return !failedStep() && step(CheckStep::Login).outcome == StepOutcome::Passed &&
           step(CheckStep::Logoff).outcome == StepOutcome::Passed;
}

int ConnectionCheckReport::exitStatus() const {
    if (loginWorks()) {
        return 0;
    }
    // A failed TCP connect has index 3 and gives 3 + 3 = 6; a stopped check takes the login's
    // index 7 and gives 10.
    const std::optional<CheckStep> failed = failedStep();
    // A check that ended before the login without a failure was stopped: it proves nothing.
    return kFirstStepStatus + indexOf(failed.value_or(CheckStep::Login));
}

QString ConnectionCheckReport::text() const {
    QString text;
    for (const StepResult& result : m_steps) {
        text += stepText(result);
    }
    if (loginWorks()) {
        text += QStringLiteral("Result: the login works.\n");
    } else if (const std::optional<CheckStep> failed = failedStep()) {
        text += QStringLiteral("Result: the check stopped at \"%1\".\n").arg(stepName(*failed));
    } else {
        text += QStringLiteral("Result: the check did not finish.\n");
    }
    return text;
}

} // namespace kv

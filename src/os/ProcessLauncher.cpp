#include "ProcessLauncher.h"

namespace kv {

struct ProcessLauncher::Impl {
    CompletedHandler completed;
    LaunchFailedHandler failed;
};

ProcessLauncher::ProcessLauncher(QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>()) {}

ProcessLauncher::~ProcessLauncher() = default;

void ProcessLauncher::setOnCompleted(CompletedHandler handler) {
    m_impl->completed = std::move(handler);
}

void ProcessLauncher::setOnLaunchFailed(LaunchFailedHandler handler) {
    m_impl->failed = std::move(handler);
}

bool ProcessLauncher::start(const QString& fileName, const QString&, const QString&,
                            const QString& identifier) {
    if (m_impl->failed) {
        m_impl->failed(fileName, identifier, 38, QStringLiteral("Function not implemented"));
    }
    return false;
}

bool ProcessLauncher::kill(const QString&, const QString&) {
    return false;
}

qint64 ProcessLauncher::processId(const QString&, const QString&) const {
    return 0;
}

} // namespace kv

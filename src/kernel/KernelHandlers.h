#pragma once

#include <QString>

#include <functional>

class QObject;

namespace kv {

// The kernel's hooks. Each has one listener at a time: setting one replaces the previous one,
// an empty one removes it, and the kernel skips a hook that has no listener.
enum class TWorkMode { Read, Write };

using TNotifyEvent = std::function<void(QObject* sender)>;
using TStatusEvent = std::function<void(QObject* sender, const QString& text)>;
using TWorkBeginEvent = std::function<void(QObject* sender, qint64 expectedTotal)>;
using TWorkEvent = std::function<void(QObject* sender, qint64 countSoFar)>;
using TWorkEndEvent = std::function<void(QObject* sender, TWorkMode mode)>;
using TNewVersionEvent = std::function<void(QObject* sender, const QString& text)>;
using TAppletsChangedEvent =
    std::function<void(QObject* sender, const QString& entry, int runningCount)>;
using TConfirmLogoutEvent = std::function<void(QObject* sender, bool& allow)>;

// Calls handler with args unless it is empty.
template <typename Handler, typename... Args>
void callHandler(const Handler& handler, Args&&... args) {
    if (handler) {
        handler(std::forward<Args>(args)...);
    }
}

} // namespace kv

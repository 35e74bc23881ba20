/*
 * Turns request text and messages into single log lines and writes them to standard error.
 */
#include "PlatformLog.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace kv::platform {

namespace {

constexpr qsizetype kMaxLoggedText = 200;

} // namespace

void writeToStandardError(const QString& line) {
    static std::mutex mutex;
    // The line end joins the bytes before the lock is taken, so threads wait for each other only
    // during the write.
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

QString loggable(const QString& text) {
    // Cutting first keeps the loop to 200 UTF-16 units at most.
    QString result = text.left(kMaxLoggedText);
    for (QChar& c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'?';
        }
    }
    return result.isEmpty() ? QStringLiteral("-") : result;
}

QString logLine(const QString& text) {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ' + text;
}

} // namespace kv::platform

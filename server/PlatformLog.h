#pragma once

#include <QString>

#include <functional>

namespace kv::platform {

// Receives one log line at a time, without its line end. Several threads may call it at once.
using LogSink = std::function<void(const QString& line)>;

// Writes line and a line end to standard error, whole even when threads log at once.
void writeToStandardError(const QString& line);

// Text from a request made safe for a log line: printable, at most 200 characters, "-" when
// empty.
//
//   loggable(QStringLiteral("a\nb"))   // "a?b"
QString loggable(const QString& text);

// A log line: the current UTC time (ISO 8601 with milliseconds), a space, then text.
QString logLine(const QString& text);

} // namespace kv::platform

#pragma once

#include <QByteArray>

#include <optional>

namespace kv {

// The validators of RFC 9110 (section 8.8) and the date form they travel in, shared by the
// platform that sends them and the agent that asks with them.
//
//   QByteArray date = httpDate(1766036400);           // "Thu, 18 Dec 2025 05:40:00 GMT"
//   std::optional<qint64> back = parseHttpDate(date); // 1766036400
//   isStrongEntityTag("\"3a-1f\"");                   // true

// The IMF-fixdate form of seconds since the epoch (UTC).
QByteArray httpDate(qint64 secondsSinceEpoch);
// Seconds since the epoch of an IMF-fixdate; none for anything else (the obsolete forms
// included: nobody sends them any more, and an unreadable date only loses a shortcut).
std::optional<qint64> parseHttpDate(const QByteArray& text);

// Whether text is one entity tag: "\"...\"" (strong) or "W/\"...\"" (weak), with only the
// characters RFC 9110 allows between the quotes.
bool isEntityTag(const QByteArray& text);
bool isStrongEntityTag(const QByteArray& text);

// Whether an If-None-Match value (a list of entity tags, or "*") matches current by the weak
// comparison; a value that is no such list matches nothing.
bool ifNoneMatchMatches(const QByteArray& field, const QByteArray& current);

} // namespace kv

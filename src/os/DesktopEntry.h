#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// Desktop entry files (the freedesktop.org format of .desktop files): what an autostart entry
// is made of.
//
//   QString exec = desktopExecLine({QStringLiteral("/opt/my app/run")});  // "\"/opt/my app/run\""
//   out += "Exec=" + escapeDesktopString(exec);

// A string value as written after "=": backslash, newline, tab and carriage return escaped,
// and spaces at either end written as "\s" so that readers do not trim them.
QString escapeDesktopString(const QString& value);
// The reverse of escapeDesktopString; an unknown escape keeps its character.
QString unescapeDesktopString(const QString& value);

// An Exec value (before string escaping) that runs arguments: the program always in double
// quotes, other arguments quoted when they hold a reserved character; inside quotes '"', '`',
// '$' and '\' get a backslash; '%' is doubled everywhere.
QString desktopExecLine(const QStringList& arguments);
// The arguments of an Exec value (after string unescaping), "%%" read as "%"; field codes
// such as "%u" are dropped. Nothing for a value that is not well formed (an open quote, a
// reserved character outside quotes, an unknown field code).
std::optional<QStringList> splitDesktopExecLine(const QString& exec);

// The keys of the "[Desktop Entry]" group with their values unescaped, the first of a
// repeated key counting. Nothing when the group is missing. Other groups, comments and lines
// without "=" are passed over.
std::optional<QHash<QString, QString>> readDesktopEntry(const QByteArray& bytes);

} // namespace kv

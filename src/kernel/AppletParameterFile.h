#pragma once

#include "common/Exceptions.h"
#include "soap/KVSoapTypes.h"

#include <QString>
#include <QStringList>

namespace kv {

// The applet has no session to work in: "No Session Context, terminating applet", or "User is
// not logged in!" for a file without a user id.
KV_DECLARE_EXCEPTION(ESessionContextError, Exception);

// The session parameter file: how an applet gets the agent's session without a second login.
// The agent writes it right before it starts the applet and passes its path as the applet's one
// argument; the applet reads it once and deletes it. It holds the password, so it is created
// readable and writable by its owner alone.

// A value as the file holds it: a CR or LF as "\r" or "\n", and a backslash doubled where it
// would otherwise be read as the start of one of those or of "\\". Any other value, a Windows
// path among them, is written as it is, so that no value can start a line of its own.
//   escapeParameterValue(u"a\r\nb"_s) == u"a\\r\\nb"_s
QString escapeParameterValue(const QString& value);
// The value escapeParameterValue gave text for; a backslash before anything else stays.
QString unescapeParameterValue(const QString& text);

// The 23 "key=value" lines (CR LF each) for session, the data-service address soapIntf and the
// settings file in use, values escaped, as UTF-8.
QByteArray appletParameterText(const TKVSessionInfo& session, const QString& soapIntf,
                               const QString& settingsFile);
// Writes appletParameterText to path, replacing an older file of that name. The file never
// exists with wider permissions than 0600, not even for a moment. Throws EFCreateError.
void writeAppletParameters(const QString& path, const TKVSessionInfo& session,
                           const QString& soapIntf, const QString& settingsFile);

// The entries of the parameter file at path. Throws ESessionContextError when there is none,
// EFOpenError when it cannot be read.
QStringList readAppletParameterLines(const QString& path);
// The "key=value" entries of a parameter file's bytes (UTF-8, lines ended by CR LF or LF), one
// per line, with the escapes of their values undone: a value may hold a line break again.
QStringList appletParameterLines(const QByteArray& bytes);

// The value of the first line whose key is key (letter case aside); empty when none. A line is
// split at its first "=".
QString parameterValue(const QStringList& lines, const QString& key);

// The session record the lines describe. Throws ESessionContextError for an empty user id and
// EConvertError for an integer value that is not one.
void readSessionParameters(const QStringList& lines, TKVSessionInfo& session, QString& soapIntf);

} // namespace kv

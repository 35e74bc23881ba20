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

// Writes the 23 "key=value" lines (CR LF each) for session, the data-service address soapIntf
// and the settings file in use to path, replacing an older file of that name. The file never
// exists with wider permissions than 0600, not even for a moment. Throws EFCreateError.
void writeAppletParameters(const QString& path, const TKVSessionInfo& session,
                           const QString& soapIntf, const QString& settingsFile);

// The lines of the parameter file at path. Throws ESessionContextError when there is none,
// EFOpenError when it cannot be read.
QStringList readAppletParameterLines(const QString& path);
// The lines of a parameter file's bytes (UTF-8, lines ended by CR LF or LF).
QStringList appletParameterLines(const QByteArray& bytes);

// The value of the first line whose key is key (letter case aside); empty when none. A line is
// split at its first "=".
QString parameterValue(const QStringList& lines, const QString& key);

// The session record the lines describe. Throws ESessionContextError for an empty user id and
// EConvertError for an integer value that is not one.
void readSessionParameters(const QStringList& lines, TKVSessionInfo& session, QString& soapIntf);

} // namespace kv

#pragma once

#include "common/Exceptions.h"

namespace kv {

// An applet is started while it runs: "This applet is already running.".
KV_DECLARE_EXCEPTION(EAppletRunning, Exception);
// An applet's program could not be started: "Error launching applet <file>." and two more
// lines with the system's error.
KV_DECLARE_EXCEPTION(EAppletLaunchError, Exception);
// A running applet could not be ended: "Failed to terminate applet <path>".
KV_DECLARE_EXCEPTION(EAppletTerminateError, Exception);
// A package name that is not a plain file name: it becomes a file in the object folder.
KV_DECLARE_EXCEPTION(EAppletNameError, Exception);

// Throws EAppletNameError unless name is a plain file name (not empty, ".", "..", and without
// a path separator or NUL); what names it for the message.
void checkPackageName(const QString& name, const QString& what);

} // namespace kv

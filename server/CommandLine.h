#pragma once

#include <QStringList>

namespace kv::platform {

// Runs kvplatform with arguments (those after the program name): the commands serve, adduser,
// demo, articles and activity. Returns the exit status: 0 done, 1 failed, 2 bad arguments (usage on
// standard error).
//
//   return runCommandLine({"serve", "--data", "/srv/kv", "--listen", "127.0.0.1:0"});
int runCommandLine(const QStringList& arguments);

} // namespace kv::platform

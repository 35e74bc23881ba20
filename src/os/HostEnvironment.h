#pragma once

#include <QString>

#include <optional>

namespace kv {

// Where this process lives on the machine: the facts the kernel takes from the system. Tests
// build one of their own to keep every file they cause inside a temporary folder.
struct HostEnvironment {
    QString programFile;    // the executable's real path (symlinks resolved)
    QString tempFolder;     // the user's temporary folder, ending with "/"
    QString downloadFolder; // the user's download folder, ending with "/"
    QString keyFile;        // the user's key for protected values
    QString caFile;         // trusted certificates for https; empty: the system's store
    // Set in an applet built on the kernel: its first argument, the session parameter file the
    // agent wrote for it (possibly empty). Unset in the agent.
    std::optional<QString> appletParameterFile;

    static HostEnvironment current();
};

// path with a "/" appended unless it already ends with one.
QString withTrailingSeparator(const QString& path);

} // namespace kv

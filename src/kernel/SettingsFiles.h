#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The folders an installed agent keeps its settings in. Tests give their own.
struct SettingsPlaces {
    QString systemFolder;           // the administrator's defaults: "/etc/kvebizcc"
    QString userFolder;             // the user's own: "$XDG_CONFIG_HOME/kvebizcc"
    QString installedProgramFolder; // where the build installs the agent: "/usr/bin"

    // This machine's and this user's.
    static SettingsPlaces current();
};

// Which settings files an agent reads and which one it saves to.
struct SettingsFiles {
    QStringList read; // in this order; a value in a later file wins over an earlier one
    QString save;
    bool installed = false; // the save file is the user's, in a folder that may not exist yet
};

// The settings files of the program whose path up to the first "." of its name is programStem.
// A built or unpacked agent keeps "<programStem>.set" beside itself and reads only that. An
// installed one (no such file, and a folder it may not write or the one the build installs
// to) reads "<system folder>/<name>.set", then "<user folder>/<name>.set", and saves to the
// latter.
//   const SettingsFiles files = settingsFilesFor(u"/usr/bin/kvebizcc"_s,
//   SettingsPlaces::current());
SettingsFiles settingsFilesFor(const QString& programStem, const SettingsPlaces& places);

// Makes the folder of the user's settings file, and any missing parent, for the user alone
// (0700), as a folder of the user's configuration should be. One that cannot be made is left
// to the save, which reports it.
void makeUserSettingsFolder(const QString& settingsFile);

} // namespace kv

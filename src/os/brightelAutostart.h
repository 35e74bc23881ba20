#pragma once

#include <QString>

namespace kv {

// Where desktop sessions look for programs to start at logon.
struct AutostartFolders {
    QString user;   // the user's own: "$XDG_CONFIG_HOME/autostart/" (~/.config/autostart/)
    QString global; // every user's: the first of $XDG_CONFIG_DIRS (/etc/xdg) + "/autostart/"

    // The folders the XDG Base Directory rules give for this process's environment.
    static AutostartFolders fromEnvironment();
};

// Keeps the program's entries in the desktop's autostart lists, the way Windows keeps "Run"
// and "RunOnce" values. An entry is a desktop entry file named after appName:
//   Run      "<appName>.desktop"          Exec="<program>"
//   RunOnce  "<appName>.runonce.desktop"  Exec=/bin/sh -c 'rm -f -- "$1"; exec "$0"'
//                                              "<program>" "<this entry file>"
// so that a run-once entry removes itself before the program starts, as Windows does. Global
// entries live in the folder for all users, when this process may write there.
//
//   TBrightelAutostart autostart(env.programFile, QStringLiteral("kvebizcc"));
//   autostart.loadMainWindowSettings();
//   autostart.setStartNextLogon(settings.AutoStart);
class TBrightelAutostart {
public:
    enum class List { Run, RunOnce };

    // appName starts as applicationTitle + "#Autostart".
    TBrightelAutostart(QString programFile, const QString& applicationTitle,
                       AutostartFolders folders = AutostartFolders::fromEnvironment());

    const QString& appName() const { return m_appName; }
    // A name equal to the current one apart from letter case is ignored; otherwise the
    // existing entries (both lists, both folders) are moved to the new name.
    void setAppName(const QString& name);

    // Whether the list holds an enabled entry named appName in the current folder.
    bool autostart() { return readState(List::Run); }
    bool StartNextLogon() { return readState(List::RunOnce); }
    // True writes the entry with this program's path, false removes it. The very first write
    // of either in the object's life writes the current "Run" state instead of the one asked
    // for, so that loading the main window's stored false keeps an existing "Run" entry (and
    // points it at this program). The state is false when nothing could be written.
    void setAutostart(bool state) { writeState(List::Run, state); }
    void setStartNextLogon(bool state) { writeState(List::RunOnce, state); }

    bool Global() const { return m_global; }
    // True is taken only when the global folder can be written, else it counts as false. A
    // change moves the existing entries (Run, then RunOnce) to the other folder.
    void setGlobal(bool state);

    // What the main window's stored settings apply when it loads: appName "kvebizcc",
    // autostart false, StartNextLogon false, Global false.
    void loadMainWindowSettings();

    // The entry file of list under appName in the user's or the global folder; empty when
    // appName cannot name a file.
    QString entryFile(List list, bool global) const;
    // The program an existing entry starts; empty when there is none or it cannot be read.
    QString entryProgram(List list, bool global) const;

    // The content of an entry that starts program, kept at entryFile.
    static QByteArray entryContent(const QString& name, List list, const QString& program,
                                   const QString& entryFile);

private:
    bool readState(List list);
    void writeState(List list, bool state);
    bool exists(List list, bool global) const;
    // Writes or removes one entry; true when the entry then is as asked.
    bool write(List list, bool global, bool state) const;
    bool canWriteGlobal() const;

    QString m_program;
    AutostartFolders m_folders;
    QString m_appName;
    bool m_global = false;
    bool m_firstWrite = true;
    // The last state read or written of each list.
    bool m_run = false;
    bool m_runOnce = false;
};

} // namespace kv

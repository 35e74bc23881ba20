/*
 * Writes, reads and removes the desktop entry files that start a program at logon. The files
 * themselves are the record: exists() reads them afresh through entryProgram(), while m_run and
 * m_runOnce only keep the last result. Changes go through write(), which takes the path from the
 * current m_appName and the content from m_program. Moving an entry to another name or folder
 * therefore means writing a new file and removing the old one, in an order that depends on when
 * the member changes.
 */
#include "brightelAutostart.h"

#include "AtomicFile.h"
#include "DesktopEntry.h"
#include "common/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>

namespace kv {

namespace {

const QString kShell = QStringLiteral("/bin/sh");
// Removes the entry named by $1, then becomes the program named by $0.
const QString kRunOnceScript = QStringLiteral("rm -f -- \"$1\"; exec \"$0\"");

QString folderOf(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

// The first absolute path of a colon-separated list, or fallback.
QString firstAbsolute(const QByteArray& list, const QString& fallback) {
    // Empty and relative parts are passed over: "etc::/opt/xdg" gives "/opt/xdg". An unset
    // variable arrives as an empty list and gives fallback.
    for (const QByteArray& part : list.split(':')) {
        const QString path = QFile::decodeName(part);
        if (QDir::isAbsolutePath(path)) {
            return path;
        }
    }
    return fallback;
}

// Creates folder and its missing parents with mode; true when it exists afterwards.
bool makeFolder(const QString& folder, mode_t mode) {
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    // With a closing slash left on, path() would return the folder itself; cleanPath drops it, so
    // "/a/b/" gives "/a". The root is its own parent, which ends the recursion.
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    if (parent != QDir::cleanPath(folder) && !makeFolder(parent, mode)) {
        return false;
    }
    // EEXIST covers another process creating the folder after the check above.
    return ::mkdir(QFile::encodeName(folder).constData(), mode) == 0 || errno == EEXIST;
}

// The name becomes part of a path: a slash would lead the entry out of its folder, and a null
// character would cut the path short.
bool isUsableName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QChar(0)) &&
           !name.startsWith(u'.');
}

} // namespace

AutostartFolders AutostartFolders::fromEnvironment() {
    const QString home = QDir::homePath();
    AutostartFolders folders;
    folders.user =
        folderOf(firstAbsolute(qgetenv("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"))) +
        QStringLiteral("autostart/");
    folders.global =
        folderOf(firstAbsolute(qgetenv("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"))) +
        QStringLiteral("autostart/");
    return folders;
}

TBrightelAutostart::TBrightelAutostart(QString programFile, const QString& applicationTitle,
                                       AutostartFolders folders)
    : m_program(std::move(programFile)), m_folders(std::move(folders)),
      m_appName(applicationTitle + QStringLiteral("#Autostart")) {
    // entryFile() joins folder and name without a separator, so both folders must end in a slash.
    m_folders.user = folderOf(m_folders.user);
    m_folders.global = folderOf(m_folders.global);
}

QString TBrightelAutostart::entryFile(List list, bool global) const {
    if (!isUsableName(m_appName)) {
        return QString();
    }
    const QString suffix =
        list == List::Run ? QStringLiteral(".desktop") : QStringLiteral(".runonce.desktop");
    return (global ? m_folders.global : m_folders.user) + m_appName + suffix;
}

QByteArray TBrightelAutostart::entryContent(const QString& name, List list, const QString& program,
                                            const QString& entryFile) {
    // After the script, the shell takes the next two arguments as $0 and $1, here program and
    // entryFile. Passed this way, the paths are not parsed as shell code, whatever characters they
    // hold.
    const QStringList arguments =
        list == List::Run
            ? QStringList{program}
            : QStringList{kShell, QStringLiteral("-c"), kRunOnceScript, program, entryFile};
    // The Exec value is encoded twice, first quoted as a command line and then escaped as a
    // desktop string; entryProgram() decodes in the opposite order.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=") +
                         escapeDesktopString(name) + QStringLiteral("\nExec=") +
                         escapeDesktopString(desktopExecLine(arguments)) +
                         QStringLiteral("\nTerminal=false\nNoDisplay=true\n");
    return text.toUtf8();
}

QString TBrightelAutostart::entryProgram(List list, bool global) const {
    const QString path = entryFile(list, global);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const auto entry = readDesktopEntry(file.read(64 * 1024));
    if (!entry || entry->value(QStringLiteral("Hidden")) == QLatin1String("true")) {
        return QString();
    }
    const auto arguments = splitDesktopExecLine(entry->value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty()) {
        return QString();
    }
    // A run-once entry starts the shell, which starts the program.
    if (arguments->size() == 5 && arguments->at(0) == kShell &&
        arguments->at(2) == kRunOnceScript) {
        // The five arguments are the shell, "-c", the script, the program and the entry file, so
        // the program is at index 3.
        return arguments->at(3);
    }
    return arguments->first();
}

bool TBrightelAutostart::exists(List list, bool global) const {
    // An entry the user turned off (Hidden=true) or that runs nothing does not count.
    return !entryProgram(list, global).isEmpty();
}

bool TBrightelAutostart::readState(List list) {
    const bool state = exists(list, m_global);
    (list == List::Run ? m_run : m_runOnce) = state;
    return state;
}

bool TBrightelAutostart::write(List list, bool global, bool state) const {
    const QString path = entryFile(list, global);
    if (path.isEmpty()) {
        return false;
    }
    if (!state) {
        // A turned-off entry already says "no", and in the user's folder it keeps a global one
        // of the same name from starting: it stays.
        if (exists(list, global)) {
            QFile::remove(path);
        }
        return true;
    }
    const QString folder = global ? m_folders.global : m_folders.user;
    // The mode applies only to folders created here: other users must be able to read the global
    // one, while the user's own stays private.
    if (!makeFolder(folder, global ? 0755 : 0700)) {
        return false;
    }
    try {
        // The path goes into the content as well, because a run-once entry has to name its own
        // file. A moved entry must therefore be rewritten, not just renamed.
        writeFileAtomically(path, entryContent(m_appName, list, m_program, path), 0644);
        return true;
    } catch (const EOSError&) {
        return false; // a list that cannot be written holds no entry
    }
}

void TBrightelAutostart::writeState(List list, bool state) {
    // Whichever list is written first uses up the flag, and "Run" is read even when that list is
    // RunOnce. With a "Run" entry present, a first setAutostart(false) becomes true and rewrites
    // the entry.
    if (m_firstWrite) {
        m_firstWrite = false;
        state = exists(List::Run, m_global);
    }
    // write() also returns true for a removal, so state is needed as well to record false.
    const bool written = write(list, m_global, state) && state;
    (list == List::Run ? m_run : m_runOnce) = written;
}

bool TBrightelAutostart::canWriteGlobal() const {
    if (!makeFolder(m_folders.global, 0755)) {
        return false;
    }
    // Creating a real file also shows what permission bits do not, such as a file system mounted
    // read-only.
    QTemporaryFile probe(m_folders.global + QStringLiteral(".brightel-test-XXXXXX"));
    return probe.open(); // removed again when probe goes
}

void TBrightelAutostart::setGlobal(bool state) {
    // Asking for false skips the probe and with it the creation of the global folder.
    const bool effective = state && canWriteGlobal();
    if (effective == m_global) {
        return;
    }
    for (const List list : {List::Run, List::RunOnce}) {
        // The new entry is written before the old one goes, so a failed write leaves the old one
        // in place.
        if (exists(list, m_global) && write(list, effective, true)) {
            write(list, m_global, false);
        }
    }
    m_global = effective;
}

void TBrightelAutostart::setAppName(const QString& name) {
    if (name.compare(m_appName, Qt::CaseInsensitive) == 0) {
        return;
    }
    struct Existing {
        List list;
        bool global;
        bool present;
    };
    Existing entries[] = {{List::Run, false, false},
                          {List::RunOnce, false, false},
                          {List::Run, true, false},
                          {List::RunOnce, true, false}};
    // Removal comes before the rename because write() finds files by m_appName; present remembers
    // what to write again under the new name. exists() does not count turned-off entries, so those
    // stay under the old name.
    for (Existing& e : entries) {
        e.present = exists(e.list, e.global);
        if (e.present) {
            write(e.list, e.global, false);
        }
    }
    m_appName = name;
    for (const Existing& e : entries) {
        if (e.present) {
            write(e.list, e.global, true);
        }
    }
    readState(List::Run);
    readState(List::RunOnce);
}

void TBrightelAutostart::loadMainWindowSettings() {
    // The order counts. The name comes first so that a first write looks for a "Run" entry under
    // "kvebizcc", and setAutostart() precedes setStartNextLogon() so that the first-write rule
    // falls to "Run". If Global was true, the last step moves the entries that remain to the
    // user's folder.
    setAppName(QStringLiteral("kvebizcc"));
    setAutostart(false);
    setStartNextLogon(false);
    setGlobal(false);
}

} // namespace kv

// kvebizcc-check: the agent's connection check without a display. Reads the agent's settings,
// runs the steps of a login with the given user, prints what each did, and says by its exit
// status whether the login works.
#include "kernel/ConnectionCheck.h"
#include "kernel/KVEBizClientSettings.h"
#include "kernel/SettingsFiles.h"
#include "os/HostEnvironment.h"
#include "os/ProtectedData.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

using kv::ConnectionCheckReport;

// One limit for both sources of the password, counted in bytes rather than characters: 4096 bytes
// still pass, 4097 are refused.
constexpr qint64 kMaxPasswordFile = 4096;

// The status numbers at the end are written out by hand, while main returns those of
// ConnectionCheckReport; a change to either must be made in both.
const char* const kUsage =
    "Usage: kvebizcc-check [--password-file FILE] USER\n"
    "\n"
    "Runs the steps of a login to the platform as the agent kvebizcc takes them, with its\n"
    "settings (kvebizcc.set beside this program, or /etc/kvebizcc/kvebizcc.set and then\n"
    "~/.config/kvebizcc/kvebizcc.set for an installed agent), and prints each step with its\n"
    "time and outcome: settings, proxy, name resolution, TCP connect, TLS, HTTP, SOAP answer,\n"
    "login and log off. The check stops at the first step that fails.\n"
    "\n"
    "The password is asked for on the terminal without echo, or read as the first line of\n"
    "standard input, or of FILE with --password-file. It is never printed.\n"
    "SSL_CERT_FILE names certificates to trust instead of the system's, as for the agent.\n"
    "\n"
    "Exit status:\n"
    "  0  the login works (logged in and off again)\n"
    "  1  wrong usage, or no password could be read\n"
    "  3  settings      4  proxy        5  name resolution  6  TCP connect\n"
    "  7  TLS           8  HTTP         9  SOAP answer     10  login\n"
    " 11  log off\n";

// Goes to standard error, as the prompt does, so that redirected standard output holds the report
// alone.
void complain(const QString& what) {
    std::fprintf(stderr, "kvebizcc-check: %s\n", what.toLocal8Bit().constData());
}

// Cuts at the first line feed and drops one carriage return before it, so "abc\r\ndef" gives
// "abc". Bytes without a line feed are taken whole. The text is read as UTF-8 whatever the locale.
QString firstLine(const QByteArray& bytes) {
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

// The first line of file, which must be a regular file of a password's size.
bool readPasswordFile(const QString& file, QString& password) {
    const QFileInfo info(file);
    QFile in(file);
    // The order matters: opening a named pipe could wait for a writer, so anything but a regular
    // file is turned away before open is tried.
    if (!info.isFile() || info.size() > kMaxPasswordFile || !in.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("the password file %1 cannot be read (a regular file of at most "
                                "%2 bytes)")
                     .arg(file)
                     .arg(kMaxPasswordFile));
        return false;
    }
    // The read is bounded again because the file may have grown since its size was checked. An
    // empty file gives an empty password and still counts as read.
    password = firstLine(in.read(kMaxPasswordFile));
    return true;
}

// From the terminal without echo, or the first line of standard input.
bool readPassword(const QString& user, QString& password) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password for %s: ", user.toLocal8Bit().constData());
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        // Only echo is switched off in the copy. Line editing stays as it was, and the untouched
        // settings in saved are what the terminal gets back.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray bytes;
    char c = 0;
    // Reads byte by byte without buffering, so input after the line feed stays unread for whoever
    // shares standard input. The size test lets in one byte beyond the limit: 4097 bytes mark a
    // line as too long, while exactly 4096 followed by a line feed are accepted.
    while (bytes.size() <= kMaxPasswordFile && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        bytes.append(c);
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the next output would otherwise continue on the
        // prompt's line.
        std::fputc('\n', stderr);
    }
    // Tested only after the terminal has its echo back. A long line is refused, not cut, since a
    // shortened password would look like a wrong one.
    if (bytes.size() > kMaxPasswordFile) {
        complain(QStringLiteral("the password is longer than %1 bytes").arg(kMaxPasswordFile));
        return false;
    }
    password = firstLine(bytes);
    return true;
}

// The agent's settings as the agent beside this program would read them.
kv::ConnectionCheckInput readSettings(const kv::HostEnvironment& environment) {
    // The agent's path is built from this program's folder, so the lookup is made for kvebizcc and
    // not for the checker's own name.
    const QString folder = QFileInfo(environment.programFile).absolutePath();
    const kv::SettingsFiles files =
        kv::settingsFilesFor(folder + QStringLiteral("/kvebizcc"), kv::SettingsPlaces::current());
    QStringList shown;
    for (const QString& file : files.read) {
        // Missing files stay in the list, so the origin shows every place that was looked in.
        shown << (QFileInfo::exists(file) ? file : file + QStringLiteral(" (missing)"));
    }
    const QString origin = shown.join(QStringLiteral(", then "));
    kv::TKVSessionInfo session;
    kv::TKVEBizClientSettings settings(session, folder + u'/', environment.downloadFolder,
                                       environment.tempFolder);
    try {
        settings.load(files.read, kv::ProtectedData(environment.keyFile));
    } catch (const kv::Exception& e) {
        // A failed load is handed on as text in a fresh input, without values from the partly
        // loaded settings; main still runs the check with it.
        kv::ConnectionCheckInput input;
        input.settingsOrigin = origin;
        input.settingsProblem = e.message();
        return input;
    }
    return kv::ConnectionCheckInput::of(settings, origin, environment.caFile);
}

} // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Recognised at any position, before the other arguments are judged.
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QString passwordFile;
    // The option counts only in first place with exactly two arguments after it: "--password-file
    // pw.txt anna" leaves "anna", while "anna --password-file pw.txt" keeps all three and is
    // refused below.
    if (arguments.size() == 3 && arguments.at(0) == u"--password-file") {
        passwordFile = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1 || arguments.at(0).startsWith(u'-') || arguments.at(0).isEmpty()) {
        std::fputs(kUsage, stderr);
        return ConnectionCheckReport::kUsageStatus;
    }
    const QString user = arguments.at(0);
    QString password;
    // The password comes before the settings are read, so a run without one ends before the check
    // starts.
    if (!(passwordFile.isEmpty() ? readPassword(user, password)
                                 : readPasswordFile(passwordFile, password))) {
        return ConnectionCheckReport::kUsageStatus;
    }

    kv::ConnectionCheckInput input = readSettings(kv::HostEnvironment::current());
    // Set here because readSettings returns on two paths, and neither knows the user.
    input.userName = user;
    input.password = password;
    const ConnectionCheckReport report = kv::ConnectionCheck(input).run();
    std::fputs(report.text().toLocal8Bit().constData(), stdout);
    return report.exitStatus();
}

/*
 * Turns the arguments of kvplatform into one command and an exit status. runCommandLine picks the
 * command by the first argument and hands on the rest, which the command parses with
 * CommandOptions and checks before it opens the PlatformStore on platform.db in the data folder.
 * Failures travel as exceptions: EUsageError ends in a message, the usage text and status 2,
 * another Exception in its message and status 1. Lines meant for scripts go to standard output,
 * prompts and notices to standard error. serve is the one command that stays running, until
 * SIGTERM or SIGINT.
 */
#include "CommandLine.h"

#include "common/BuildConfig.h"
#include "server/ActivityLog.h"
#include "server/AppServerProviders.h"
#include "server/CatalogueServiceHandler.h"
#include "server/DemoData.h"
#include "server/Housekeeping.h"
#include "server/KVSoapServiceHandler.h"
#include "server/PackageFiles.h"
#include "server/PlatformHttpServer.h"
#include "server/PlatformStore.h"
#include "server/SoapDispatcher.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace kv::platform {

namespace {

// Status 1 means the command was understood but could not be carried out, status 2 that its
// arguments were wrong, so a script can tell the two apart.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Applies when --session-ttl is not given. The usage text below repeats the 60, so the two have to
// change together.
constexpr int kDefaultSessionTtlMinutes = 60;

// The defaults in this text are typed by hand, while the values in force come from serve,
// HttpLimits and Retention. A changed default needs a change here too. Asking for help prints it
// on standard output, a usage error on standard error.
const char* const kUsage =
    "usage: kvplatform serve --data DIR [--listen HOST:PORT] [--cert FILE --key FILE]\n"
    "                        [--session-ttl MINUTES] [--public-url URL]\n"
    "                        [--request-timeout SECONDS] [--max-connections N]\n"
    "                        [--max-connections-per-address N] [--keep-calls TIME]\n"
    "                        [--keep-sessions TIME] [--keep-catalogue-copies TIME]\n"
    "                        [--keep-catalogue-cache TIME] [--housekeeping-every TIME]\n"
    "                        [--objects-uri PATH]\n"
    "       kvplatform adduser --data DIR --user NAME [--first-name X] [--last-name Y]\n"
    "                          [--email E] [--mobile M] [--fax F] [--company-id C]\n"
    "                          [--company-name N] [--cust-no NNNNNN] [--language EN]\n"
    "                          [--customer CUSTNO]...\n"
    "       kvplatform demo --data DIR [--applet FILE] [--public-url URL]\n"
    "       kvplatform articles --data DIR --generate COUNT\n"
    "       kvplatform users --data DIR --generate COUNT [--companies N]\n"
    "       kvplatform activity --data DIR [--user NAME]\n"
    "\n"
    "serve     serves the platform; --listen defaults to 127.0.0.1:8642 (port 0: any free\n"
    "          port), --cert and --key make it HTTPS, sessions expire after --session-ttl\n"
    "          idle minutes (60); catalogue addresses start with --public-url (the\n"
    "          address it listens on); a request must arrive whole within\n"
    "          --request-timeout seconds (30); at most --max-connections (4000) are open,\n"
    "          --max-connections-per-address (64) from one address; TIME is a number\n"
    "          with s, m, h or d: calls (and unread messages) are kept --keep-calls (30d), "
    "sessions\n"
    "          --keep-sessions after their last use (24h), catalogue copies\n"
    "          --keep-catalogue-copies (24h), unused cached catalogues\n"
    "          --keep-catalogue-cache (7d); housekeeping runs --housekeeping-every (10m);\n"
    "          GET /LOCATION/NAME answers DIR/packages/LOCATION/NAME, LOCATION being a\n"
    "          domain's package location or --objects-uri (/korvan/doc);\n"
    "          GET /korvan/kvagent_frame.html answers DIR/web/kvagent_frame.html\n"
    "adduser   adds a user; the password is the first line of standard input\n"
    "demo      seeds the demo users, articles, domains and menus and prints each user with\n"
    "          a new password; makes the demo publisher in DIR/publisher once, signs the\n"
    "          demo applet (--applet, default kvdemoapplet beside kvplatform, else the\n"
    "          installed one) as the demo menus' packages, writes the agent's version\n"
    "          file, and prints the publisher's roots file and name; the demo domains\n"
    "          (seeded once) point agents at --public-url (http://127.0.0.1:8642)\n"
    "articles  adds COUNT generated articles to the catalogue (for load tests)\n"
    "users     adds COUNT generated users in N companies (1), all with one new password,\n"
    "          and prints each as \"user password\" (for load tests)\n"
    "activity  lists the applet activity the agents reported, oldest first (of the user\n"
    "          NAME only with --user): time, user, application id and name, activity\n";

// Arguments that do not form a command: the usage text goes with the message.
KV_DECLARE_EXCEPTION(EUsageError, Exception);
// A command that cannot do what it was asked: its message alone.
KV_DECLARE_EXCEPTION(ECommandFailed, Exception);

// Writes the text and its line end in one piece and flushes at once, so a script reading through a
// pipe gets the line now and not when a buffer fills. That matters for serve, which prints its
// address and then waits without end.
void printLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// One option a command accepts. A value name that is not empty makes the parser demand a value
// after the option; an empty one would make it a plain switch. Options are single unless
// repeatable is set, as adduser does for --customer.
struct KnownOption {
    const char* name;
    const char* valueName;
    bool repeatable = false;
};

// Parses the options of one command; anything else is a usage error.
class CommandOptions {
public:
    // Does all the checks that need no knowledge of a single command: unknown options, missing
    // values, stray words and repeats. Once it returns, a command has only the values themselves
    // to judge.
    CommandOptions(const QStringList& arguments, std::initializer_list<KnownOption> known) {
        for (const KnownOption& option : known) {
            m_parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString(),
                                                  QString::fromLatin1(option.valueName)));
        }
        // The parser skips the first entry as the program name, so one is put in front; without it
        // the first option would be lost. parse reports an error through its result, where process
        // would print and end the program itself, past the handlers in runCommandLine.
        if (!m_parser.parse(QStringList{QStringLiteral("kvplatform")} + arguments)) {
            throw EUsageError(m_parser.errorText());
        }
        if (!m_parser.positionalArguments().isEmpty()) {
            throw EUsageError(QStringLiteral("Unexpected argument \"%1\"")
                                  .arg(m_parser.positionalArguments().constFirst()));
        }
        // The parser accepts repeats and value would then quietly return the last one. "--user a
        // --user b" is refused here instead of acting on b.
        for (const KnownOption& option : known) {
            if (!option.repeatable &&
                m_parser.values(QString::fromLatin1(option.name)).size() > 1) {
                throw EUsageError(QStringLiteral("--%1 is given more than once")
                                      .arg(QString::fromLatin1(option.name)));
            }
        }
    }

    // Tells an option that was given from one that was not, which value cannot do: it returns an
    // empty text both for a missing option and for one given as empty.
    bool has(const char* name) const { return m_parser.isSet(QString::fromLatin1(name)); }
    QString value(const char* name) const { return m_parser.value(QString::fromLatin1(name)); }
    QStringList values(const char* name) const {
        return m_parser.values(QString::fromLatin1(name));
    }
    // An empty value counts as missing, so --data "" is refused just like no --data at all.
    QString required(const char* name) const {
        const QString v = value(name);
        if (v.isEmpty()) {
            throw EUsageError(QStringLiteral("--%1 is required").arg(QString::fromLatin1(name)));
        }
        return v;
    }

private:
    QCommandLineParser m_parser;
};

// Throws EUsageError when --data is missing or empty. Later calls of required("data") on the same
// options therefore cannot fail.
QString storePath(const CommandOptions& options) {
    return options.required("data") + QStringLiteral("/platform.db");
}

// The host is kept without the square brackets an IPv6 address is written in.
struct ListenAddress {
    QString host;
    int port = 0;
};

// Splits at the last colon, because a bracketed IPv6 host has colons of its own. "kv:8642" has its
// colon at 2, which gives the host "kv" and the port 8642. With no colon, or with nothing before
// it, ok stays false and the text is refused below.
ListenAddress parseListen(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    QString host = text.left(colon);
    // Brackets are dropped only as a pair; "[]:80" leaves an empty host, which the check below
    // refuses.
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    if (!ok || port < 0 || port > 65535 || host.isEmpty()) {
        throw EUsageError(
            QStringLiteral("--listen wants HOST:PORT (port 0 to 65535), not \"%1\"").arg(text));
    }
    return {host, port};
}

// A whole number above 0 given with name, or fallback when it is not given.
unsigned positiveNumber(const CommandOptions& options, const char* name, unsigned fallback) {
    if (!options.has(name)) {
        return fallback;
    }
    // Nine digits at most keep the value within 32 bits: 999999999 fits, and longer input is
    // refused instead of overflowing. Signs, points and units do not match either.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    const QString text = options.value(name);
    // Zero stands for both a text that does not match and a real 0, so "-5", "1.5", "0" and "000"
    // all end in the same error.
    const uint value = digits.match(text).hasMatch() ? text.toUInt() : 0;
    if (value == 0) {
        throw EUsageError(
            QStringLiteral("--%1 wants a whole number above 0").arg(QString::fromLatin1(name)));
    }
    return value;
}

// A time given with name as a number and a unit ("90s", "10m", "24h", "30d"), or fallback.
std::chrono::seconds timeOption(const CommandOptions& options, const char* name,
                                std::chrono::seconds fallback) {
    if (!options.has(name)) {
        return fallback;
    }
    const QString text = options.value(name);
    // The unit is required: "90s" matches, "90" does not. Six digits at most keep the count well
    // inside an int.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,6})([smhd])$"));
    const QRegularExpressionMatch match = form.match(text);
    const int count = match.hasMatch() ? match.captured(1).toInt() : 0;
    // "0m" fits the form but has the count 0, so it falls through to the error like a text that
    // does not fit.
    if (count > 0) {
        // The count converts to seconds on return: "10m" becomes 600 and "30d" becomes 2592000.
        // The pattern lets through four units only, so the default branch is d; a new unit needs
        // both a place in the pattern and a case here.
        switch (match.captured(2).at(0).unicode()) {
        case u's':
            return std::chrono::seconds(count);
        case u'm':
            return std::chrono::minutes(count);
        case u'h':
            return std::chrono::hours(count);
        default:
            return std::chrono::days(count);
        }
    }
    throw EUsageError(QStringLiteral("--%1 wants a time above 0 such as 90s, 10m, 24h or 30d, "
                                     "not \"%2\"")
                          .arg(QString::fromLatin1(name), text));
}

// Lets the server hold as many connections as the system allows this process.
void raiseOpenFileLimit() {
    // Each open connection takes a file descriptor, and the usual soft limit of 1024 would run out
    // long before the 4000 connections allowed by default.
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without special rights. If either call
    // fails the server goes on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Runs in a fixed order: check every argument, block the signals, open the store, build and
// register the services, bind, start, then wait. A wrong argument thus ends the command before a
// store is opened or a port taken.
int serve(const QStringList& arguments) {
    const CommandOptions options(arguments, {{"data", "DIR"},
                                             {"listen", "HOST:PORT"},
                                             {"cert", "FILE"},
                                             {"key", "FILE"},
                                             {"session-ttl", "MINUTES"},
                                             {"public-url", "URL"},
                                             {"request-timeout", "SECONDS"},
                                             {"max-connections", "N"},
                                             {"max-connections-per-address", "N"},
                                             {"keep-calls", "TIME"},
                                             {"keep-sessions", "TIME"},
                                             {"keep-catalogue-copies", "TIME"},
                                             {"keep-catalogue-cache", "TIME"},
                                             {"housekeeping-every", "TIME"},
                                             {"objects-uri", "PATH"}});
    const QString path = storePath(options);
    const ListenAddress address = parseListen(
        options.has("listen") ? options.value("listen") : QStringLiteral("127.0.0.1:8642"));
    std::optional<TlsFiles> tls;
    // True when exactly one of the two is given. With neither, tls stays empty and the server
    // speaks plain HTTP.
    if (options.has("cert") != options.has("key")) {
        throw EUsageError(QStringLiteral("--cert and --key go together"));
    }
    if (options.has("cert")) {
        // required also refuses an empty file name, so tls is set only with two names in it.
        tls = TlsFiles{options.required("cert"), options.required("key")};
    }
    // These minutes go to both session services and to Housekeeping, so all three work with the
    // same idle time.
    int ttl = kDefaultSessionTtlMinutes;
    if (options.has("session-ttl")) {
        bool ok = false;
        ttl = options.value("session-ttl").toInt(&ok);
        if (!ok || ttl <= 0) {
            throw EUsageError(QStringLiteral("--session-ttl wants a number of minutes above 0"));
        }
    }
    // The limits start with the defaults of their struct, and each is passed as its own fallback,
    // so an option that is not given leaves its limit unchanged. Retention below is filled the
    // same way.
    HttpLimits limits;
    limits.requestTime = std::chrono::seconds(positiveNumber(
        options, "request-timeout", static_cast<unsigned>(limits.requestTime.count())));
    limits.connections = positiveNumber(options, "max-connections", limits.connections);
    limits.connectionsPerAddress =
        positiveNumber(options, "max-connections-per-address", limits.connectionsPerAddress);
    Retention retention;
    retention.calls = timeOption(options, "keep-calls", retention.calls);
    retention.sessions = timeOption(options, "keep-sessions", retention.sessions);
    retention.catalogueCopies =
        timeOption(options, "keep-catalogue-copies", retention.catalogueCopies);
    retention.catalogueCache =
        timeOption(options, "keep-catalogue-cache", retention.catalogueCache);
    const std::chrono::seconds housekeepingInterval =
        timeOption(options, "housekeeping-every", std::chrono::minutes(10));
    const QString objectsUri = options.has("objects-uri") ? options.value("objects-uri")
                                                          : PackageFiles::kDefaultObjectsUri;
    // cleanLocation is asked only whether it accepts the path; its result is not kept, and
    // PackageFiles gets the text as it was given. The leading slash is checked here as well.
    if (!objectsUri.startsWith(u'/') || !PackageFiles::cleanLocation(objectsUri)) {
        throw EUsageError(QStringLiteral("--objects-uri wants a path such as /korvan/doc, not "
                                         "\"%1\"")
                              .arg(objectsUri));
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so that every
    // thread inherits the mask and none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up is no reason to end
    raiseOpenFileLimit();

    // The order of these locals matters. They are destroyed in reverse, so the server goes before
    // the dispatcher, the services and the packages, and the store, which the services were given
    // by reference, goes last.
    PlatformStore store(path);
    KVSoapServiceHandler service(store, options.required("data") + QStringLiteral("/pricat"),
                                 std::chrono::minutes(ttl));
    AppServerProviders providers(store, std::chrono::minutes(ttl));
    CatalogueServiceHandler catalogueImages(store);
    // The dispatcher gets three services, each named by its own serviceNamespace; a new service
    // has to be added here to be reachable.
    SoapDispatcher dispatcher;
    dispatcher.add(service);
    dispatcher.add(providers);
    dispatcher.add(catalogueImages);
    PackageFiles packages(store, options.required("data") + QStringLiteral("/packages"),
                          objectsUri);
    PlatformHttpServer server(dispatcher, tls, {}, limits);
    // The lambda holds a reference to the catalogue files inside service, and the next one a
    // reference to packages. Both objects have to outlive the server, which their place above it
    // ensures.
    server.serveFiles(filesUnder(KVSoapServiceHandler::kCataloguePath,
                                 [&files = service.catalogueFiles()](const QString& name) {
                                     return files.servedPath(name);
                                 }));
    server.serveFiles([&packages](const QString& target) { return packages.servedPath(target); });
    // The agent's home page, when the demo has written one.
    server.serveFiles(filesUnder(QStringLiteral("/korvan/"),
                                 [web = options.required("data") + QStringLiteral("/web/")](
                                     const QString& name) -> std::optional<QString> {
                                     // Only this one name is answered, so nothing else in the web
                                     // folder can be fetched through this route. The file is
                                     // looked for at each request, so a page that the demo command
                                     // writes while the server runs is found without a restart.
                                     if (name != kAgentHomePage ||
                                         !QFileInfo(web + name).isFile()) {
                                         return std::nullopt;
                                     }
                                     return web + name;
                                 }));
    // With port 0 the system picks the port during bind, so server.url() is asked for only
    // afterwards.
    server.bind(address.host, address.port);
    // Set between bind and start: the address is known by now, and no request has yet been served
    // that could hand out a catalogue address without it.
    service.setPublicUrl(options.has("public-url") ? options.value("public-url") : server.url());
    server.start();
    // Printed once the server has started, so a script that waits for this line can connect at
    // once and learns the port chosen for port 0.
    printLine(stdout, QStringLiteral("listening on %1").arg(server.url()));
    Housekeeping housekeeping(store, service.catalogueFiles(), retention,
                              std::chrono::minutes(ttl));
    housekeeping.start(housekeepingInterval);

    int received = 0;
    // Holds this thread until SIGTERM or SIGINT arrives. Either one means an orderly stop, so the
    // number received is not looked at. It works only because both signals were blocked above;
    // otherwise their default action would end the process here.
    sigwait(&stopSignals, &received);
    // Both are stopped while all they use still exists; the locals are destroyed only after the
    // return.
    housekeeping.stop();
    server.stop();
    return 0;
}

// The first line of standard input, without its line end; asked for without echo on a
// terminal.
QString readPassword() {
    // A pipe or file gets no prompt and no terminal calls, so scripts can feed the password in.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        // Only the echo is switched off; line editing and signal keys keep working. TCSAFLUSH also
        // drops what was typed before the prompt, so stray keys do not become part of the
        // password.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to standard error, which keeps it out of redirected output.
        std::fputs("Password: ", stderr);
    }
    std::string line;
    // At the end of input the line stays empty, which addUser refuses.
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed, so the cursor is still behind the prompt.
        std::fputs("\n", stderr);
    }
    // Input with Windows line ends leaves a carriage return, because getline removes only the
    // newline: "abc\r\n" arrives as "abc\r" and would be stored as a different password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return QString::fromStdString(line);
}

// The options are checked before the password is asked for, and the store is opened only after a
// password was given, so a mistake in either leaves the data folder as it was.
int addUser(const QStringList& arguments) {
    const CommandOptions options(arguments, {{"data", "DIR"},
                                             {"user", "NAME"},
                                             {"first-name", "X"},
                                             {"last-name", "Y"},
                                             {"email", "E"},
                                             {"mobile", "M"},
                                             {"fax", "F"},
                                             {"company-id", "C"},
                                             {"company-name", "N"},
                                             {"cust-no", "NNNNNN"},
                                             {"language", "EN"},
                                             {"customer", "CUSTNO", true}});
    const QString path = storePath(options);
    UserRecord user;
    user.userName = options.required("user");
    // These fields may be missing and then stay empty; only --data and --user are demanded.
    user.firstName = options.value("first-name");
    user.lastName = options.value("last-name");
    user.email = options.value("email");
    user.mobile = options.value("mobile");
    user.fax = options.value("fax");
    user.companyId = options.value("company-id");
    user.companyName = options.value("company-name");
    user.custNo = options.value("cust-no");
    user.language = options.has("language") ? options.value("language") : QStringLiteral("EN");

    const QString password = readPassword();
    if (password.isEmpty()) {
        printLine(stderr, QStringLiteral("kvplatform: the password (first line of standard "
                                         "input) is empty; the user is not added"));
        return kExitFailed;
    }
    PlatformStore store(path);
    // The customer numbers are passed in the order given, and the list is empty without
    // --customer. An Exception thrown here skips the notice below and becomes status 1.
    store.addUser(user, password, options.values("customer"));
    printLine(stderr, QStringLiteral("kvplatform: added the user \"%1\"").arg(user.userName));
    return 0;
}

// The demo applet kvdemoapplet beside the running kvplatform in a build, else where the install
// rules put it.
QString defaultDemoApplet() {
    // On Linux this link names the running program file itself, so the folder is right whatever
    // the working directory or PATH. A program in /opt/kv looks for /opt/kv/kvdemoapplet.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString beside = QFileInfo(self).absolutePath() + QStringLiteral("/kvdemoapplet");
    return QFileInfo::exists(beside) ? beside
                                     : QStringLiteral(KVEBIZ_DEMO_APPLET_DIR "/kvdemoapplet");
}

// Prepares a data folder for trying the platform out. It can be run again; the users then get new
// passwords, so only the output of the last run is valid.
int demo(const QStringList& arguments) {
    const CommandOptions options(arguments,
                                 {{"data", "DIR"}, {"applet", "FILE"}, {"public-url", "URL"}});
    const QString path = storePath(options);
    const QString applet = options.has("applet") ? options.value("applet") : defaultDemoApplet();
    // A folder of that name does not count as an applet. Without one the command goes on after a
    // warning and passes an empty path to writeDemoFiles.
    const bool hasApplet = QFileInfo(applet).isFile();
    if (!hasApplet) {
        printLine(stderr, QStringLiteral("kvplatform: no demo applet at %1: the demo menus' "
                                         "applets cannot be downloaded")
                              .arg(applet));
    }
    // The store makes the data folder, for its owner only, before anything goes into it.
    PlatformStore store(path);
    // The files before the users: should they fail, the users keep the passwords printed last
    // time.
    const DemoFiles files =
        writeDemoFiles(options.required("data"), hasApplet ? applet : QString());
    // "user password" lines first: scripts read them.
    const QString endpoint =
        options.has("public-url") ? options.value("public-url") : kDemoEndpoint;
    // seedDemoData returns the passwords in plain text, and this output is where they are shown.
    for (const auto& [user, password] : seedDemoData(store, endpoint)) {
        printLine(stdout, user + u' ' + password);
    }
    printLine(stdout, QStringLiteral("publisher roots: %1").arg(files.rootsFile));
    printLine(stdout, QStringLiteral("publisher: %1").arg(files.publisher));
    return 0;
}

// Record text made one line: a control character would start another.
QString oneLine(const QString& text) {
    // Each control character is replaced one for one, so "Stock\nlist" becomes "Stock?list" and
    // the length stays the same. Tabs are replaced too; other characters, spaces included, are
    // kept.
    QString line = text;
    for (QChar& c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'?';
        }
    }
    return line;
}

// Prints one line for each record and opens the store only if its file is there already.
int activity(const QStringList& arguments) {
    const CommandOptions options(arguments, {{"data", "DIR"}, {"user", "NAME"}});
    const QString path = storePath(options);
    // required makes --user "" a usage error. Read with value, an empty name would pass for no
    // --user and list the activity of everyone.
    const QString userName = options.has("user") ? options.required("user") : QString();
    // A listing never makes a store.
    if (!QFileInfo::exists(path)) {
        throw ECommandFailed(QStringLiteral("There is no store at %1").arg(path));
    }
    PlatformStore store(path);
    // Stays empty without --user, which asks for the records of all users. An unknown name is an
    // error and not an empty listing, so a typing mistake does not look like a user without
    // activity.
    std::optional<int> userId;
    if (!userName.isEmpty()) {
        const std::optional<UserRecord> user = store.findUser(userName);
        if (!user) {
            throw ECommandFailed(QStringLiteral("There is no user \"%1\"").arg(userName));
        }
        userId = user->id;
    }
    ActivityLog(store).forEach(userId, [](const ActivityRecord& r) {
        // All five texts go into one arg call, which fills the places in a single pass. With
        // chained calls a name that holds "%4" would itself be filled in. Times are printed in
        // UTC: 12:00 at two hours ahead ends in T10:00:00Z.
        printLine(stdout, QStringLiteral("%1 %2 %3 %4 %5")
                              .arg(r.at.toUTC().toString(Qt::ISODate), oneLine(r.userName),
                                   QString::number(r.applicationId), oneLine(r.applicationName),
                                   oneLine(r.activity)));
    });
    return 0;
}

// Load-test users: COUNT of them in COMPANIES companies, sharing one new password, printed
// as "user password" lines (what the load benchmarks read).
int users(const QStringList& arguments) {
    const CommandOptions options(arguments,
                                 {{"data", "DIR"}, {"generate", "COUNT"}, {"companies", "N"}});
    bool ok = false;
    const int count = options.required("generate").toInt(&ok);
    if (!ok || count <= 0) {
        throw EUsageError(QStringLiteral("--generate wants a number of users above 0"));
    }
    int companies = 1;
    if (options.has("companies")) {
        companies = options.value("companies").toInt(&ok);
        // At most 999 companies keep the customer numbers made below between 900001 and 900999.
        if (!ok || companies <= 0 || companies > 999) {
            throw EUsageError(QStringLiteral("--companies wants a number from 1 to 999"));
        }
    }
    PlatformStore store(storePath(options));
    // Made once and shared by all the users of this run.
    const QString password = randomPassword();
    std::vector<std::pair<UserRecord, QStringList>> generated;
    generated.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Deals the users out in turn: with three companies the first four users land in 1, 2, 3
        // and 1, so company sizes differ by one at most.
        const int company = i % companies + 1;
        UserRecord user;
        // Numbered from 1 and padded to six digits: load000001, load000002. The names are the same
        // in every run, and a number above 999999 is simply longer.
        user.userName = QStringLiteral("load%1").arg(i + 1, 6, 10, QLatin1Char('0'));
        user.companyId = QString::number(company);
        user.companyName = QStringLiteral("Load Company %1").arg(company);
        // Company 7 gets the customer number 900007, which is also the only customer its users are
        // given.
        user.custNo = QString::number(900000 + company);
        user.language = QStringLiteral("EN");
        generated.emplace_back(user, QStringList{user.custNo});
    }
    store.addUsersSharingPassword(generated, password);
    // Printed only after the store has taken the users, so a failure leaves no lines for users
    // that were not added.
    for (const auto& [user, customers] : generated) {
        printLine(stdout, user.userName + u' ' + password);
    }
    // The count goes to standard error, so standard output holds nothing but "user password"
    // lines.
    printLine(stderr, QStringLiteral("kvplatform: added %1 users").arg(count));
    return 0;
}

int articles(const QStringList& arguments) {
    const CommandOptions options(arguments, {{"data", "DIR"}, {"generate", "COUNT"}});
    bool ok = false;
    const int count = options.required("generate").toInt(&ok);
    if (!ok || count <= 0) {
        throw EUsageError(QStringLiteral("--generate wants a number of articles above 0"));
    }
    PlatformStore store(storePath(options));
    constexpr int kBatch = 100000; // bounded memory for any count
    // first is the index of the first article of a batch, and the last batch takes what is left:
    // 250000 articles are added as 100000 from 0, 100000 from 100000 and 50000 from 200000.
    for (int first = 0; first < count; first += kBatch) {
        store.addArticles(generatedArticles(first, std::min(kBatch, count - first)));
    }
    printLine(stderr, QStringLiteral("kvplatform: added %1 articles").arg(count));
    return 0;
}

} // namespace

int runCommandLine(const QStringList& arguments) {
    // value returns an empty text when there are no arguments at all, where indexing would be out
    // of range; that case ends below as "A command is required".
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    try {
        if (command == u"serve") {
            return serve(rest);
        }
        if (command == u"adduser") {
            return addUser(rest);
        }
        if (command == u"demo") {
            return demo(rest);
        }
        if (command == u"articles") {
            return articles(rest);
        }
        if (command == u"users") {
            return users(rest);
        }
        if (command == u"activity") {
            return activity(rest);
        }
        if (command == u"help" || command == u"--help" || command == u"-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        throw EUsageError(command.isEmpty()
                              ? QStringLiteral("A command is required")
                              : QStringLiteral("Unknown command \"%1\"").arg(command));
    } catch (const EUsageError& e) {
        // This handler has to stand before the one for Exception. EUsageError derives from it, so
        // in the other order the usage text and status 2 would never be reached.
        printLine(stderr, QStringLiteral("kvplatform: %1").arg(e.message()));
        std::fputs(kUsage, stderr);
        return kExitUsage;
    } catch (const Exception& e) {
        // Takes ECommandFailed as well as an Exception thrown by the store or the server, such as
        // a failure while serve starts. The message stands alone, since the usage text would not
        // help.
        printLine(stderr, QStringLiteral("kvplatform: %1").arg(e.message()));
        return kExitFailed;
    }
}

} // namespace kv::platform

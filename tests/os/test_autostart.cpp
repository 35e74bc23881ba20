// Autostart entries: desktop entry files in the user's or the global autostart folder.
#include "os/DesktopEntry.h"
#include "os/brightelAutostart.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace kv {
namespace {

using List = TBrightelAutostart::List;
using test::TestEnvironment;

// Gives each test its own user and global folder below env, so the real autostart folders are not
// touched. The fixture does not create them: a test that puts a file there beforehand has to call
// mkpath first.
class Autostart : public ::testing::Test {
protected:
    AutostartFolders folders() const {
        return {env.path(QStringLiteral("home/.config/autostart/")),
                env.path(QStringLiteral("etc/xdg/autostart/"))};
    }
    QString userEntry(const QString& file) const {
        return env.path(QStringLiteral("home/.config/autostart/") + file);
    }
    QString globalEntry(const QString& file) const {
        return env.path(QStringLiteral("etc/xdg/autostart/") + file);
    }
    // The files of both folders, "user/..." and "global/...".
    QStringList entries() const {
        // User files come first and QDir sorts by name within a folder, so the joined list can be
        // compared as one string. A folder that does not exist adds nothing. Hidden files are
        // listed too, so a stray dot file would show up.
        QStringList found;
        for (const auto& [prefix, folder] :
             {std::pair{QStringLiteral("user/"), folders().user},
              std::pair{QStringLiteral("global/"), folders().global}}) {
            for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                found << prefix + f;
            }
        }
        return found;
    }
    // The marker text makes a file that cannot be opened differ from an empty one in a failed
    // comparison.
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TestEnvironment env;
    // The blank in the folder name is deliberate: an Exec line that did not quote the path would
    // split it there. The initializer uses env, which must therefore be declared first.
    QString program = env.path(QStringLiteral("opt/E-Business Agent/kvebizcc"));
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    // The old state is read in the initializer list, before the body changes the variable. A null
    // value unsets the variable instead of setting it to an empty string.
    ScopedEnv(const char* name, const char* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        value != nullptr ? qputenv(name, value) : qunsetenv(name);
    }
    // m_had tells a variable that was set but empty from one that was not set; qgetenv returns an
    // empty array for both.
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST_F(Autostart, FoldersFollowTheXdgVariables) {
    {
        ScopedEnv home("XDG_CONFIG_HOME", "/home/u/cfg");
        // The relative path is passed over and the first absolute one wins, so /etc/site is used
        // and /etc/xdg is not.
        ScopedEnv dirs("XDG_CONFIG_DIRS", "relative/ignored:/etc/site:/etc/xdg");
        const AutostartFolders f = AutostartFolders::fromEnvironment();
        EXPECT_EQ(f.user, QStringLiteral("/home/u/cfg/autostart/"));
        EXPECT_EQ(f.global, QStringLiteral("/etc/site/autostart/"));
    }
    // The block above has ended, so its two variables are already restored. A relative
    // XDG_CONFIG_HOME counts as not set and gives ~/.config; an unset XDG_CONFIG_DIRS gives
    // /etc/xdg.
    ScopedEnv home("XDG_CONFIG_HOME", "not/absolute");
    ScopedEnv dirs("XDG_CONFIG_DIRS", nullptr);
    const AutostartFolders f = AutostartFolders::fromEnvironment();
    EXPECT_EQ(f.user, QDir::homePath() + QStringLiteral("/.config/autostart/"));
    EXPECT_EQ(f.global, QStringLiteral("/etc/xdg/autostart/"));
}

// Lets the table below name a list as data: Run goes to setAutostart, the other value to
// setStartNextLogon.
void set(TBrightelAutostart& autostart, List list, bool state) {
    if (list == List::Run) {
        autostart.setAutostart(state);
    } else {
        autostart.setStartNextLogon(state);
    }
}

struct EntryCase {
    List list;
    bool global;
    bool state;
    const char* expected; // the files afterwards
};

TEST_F(Autostart, EachListAndFolderWritesAndRemovesItsOwnEntry) {
    const EntryCase cases[] = {
        {List::Run, false, true, "user/kvebizcc.desktop"},
        {List::Run, false, false, ""},
        {List::RunOnce, false, true, "user/kvebizcc.runonce.desktop"},
        {List::RunOnce, false, false, ""},
        {List::Run, true, true, "global/kvebizcc.desktop"},
        {List::Run, true, false, ""},
        {List::RunOnce, true, true, "global/kvebizcc.runonce.desktop"},
        {List::RunOnce, true, false, ""},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.list) << c.global << c.state);
        // The cases share one environment, so both folders are emptied to keep an entry of the
        // previous case out of this one's result.
        QDir(folders().user).removeRecursively();
        QDir(folders().global).removeRecursively();
        TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
        autostart.setAppName(QStringLiteral("kvebizcc"));
        autostart.setGlobal(c.global);
        ASSERT_EQ(autostart.Global(), c.global);
        autostart.setAutostart(false); // the first write, which follows "Run" as it is
        // With the entry there first, false must remove it.
        if (!c.state) {
            set(autostart, c.list, true);
            // Makes sure there is something to remove; otherwise the case for false would pass on
            // folders that were empty all along.
            ASSERT_EQ(entries().size(), 1);
        }
        set(autostart, c.list, c.state);

        EXPECT_EQ(entries().join(u','), QString::fromLatin1(c.expected));
        // Both getters are checked in each case, so an entry written to one list must not be
        // reported by the other.
        EXPECT_EQ(autostart.autostart(), c.list == List::Run && c.state);
        EXPECT_EQ(autostart.StartNextLogon(), c.list == List::RunOnce && c.state);
        if (c.state) {
            // A run-once entry does more than start the program, as it also removes itself, yet
            // entryProgram must still give back the plain program path.
            EXPECT_EQ(autostart.entryProgram(c.list, c.global), program);
        }
    }
}

TEST_F(Autostart, EntriesQuoteAPathWithSpacesAsTheDesktopEntrySpecRequires) {
    // Holds the characters that need care in an Exec value: blank, percent, double quote, dollar,
    // backtick and backslash. The path need not exist, since nothing is started here.
    const QString odd = env.path(QStringLiteral("opt/100% \"$HOME\" `x`\\y/kvebizcc"));
    TBrightelAutostart autostart(odd, QStringLiteral("kvebizcc"), folders());
    autostart.setAppName(QStringLiteral("kvebizcc"));
    autostart.setAutostart(true); // first write: there is no "Run" entry yet
    // This second call creates the entry. The first write follows the Run state it finds, which is
    // none here, whatever its argument says.
    autostart.setAutostart(true);

    const QByteArray text = read(userEntry(QStringLiteral("kvebizcc.desktop")));
    const QString root = env.root();
    // Two layers of escaping are at work. Quoting puts a backslash before a quote, dollar,
    // backtick or backslash, and writing the value as a string doubles each backslash. So a dollar
    // ends up with two backslashes before it and a single backslash becomes four. The percent sign
    // is doubled because it starts a field code.
    EXPECT_EQ(QString::fromUtf8(text),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=kvebizcc\nExec=\"") + root +
                  QStringLiteral("/opt/100%% \\\\\"\\\\$HOME\\\\\" \\\\`x\\\\`\\\\\\\\y/"
                                 "kvebizcc\"\nTerminal=false\nNoDisplay=true\n"));
    const auto entry = readDesktopEntry(text);
    ASSERT_TRUE(entry.has_value());
    // Undoes both layers in reverse: readDesktopEntry removes the string escapes,
    // splitDesktopExecLine the quoting and the doubled percent sign.
    EXPECT_EQ(splitDesktopExecLine(entry->value(QStringLiteral("Exec"))), QStringList{odd});
    EXPECT_EQ(test::permissionBits(userEntry(QStringLiteral("kvebizcc.desktop"))), 0644u);
    // The folder was created by the write above, and only its owner may enter it, as the XDG base
    // directory specification asks for.
    EXPECT_EQ(test::permissionBits(folders().user), 0700u);
}

TEST_F(Autostart, ARunOnceEntryRemovesItselfAndStartsTheProgram) {
    // A program in a folder with spaces that leaves a mark when it runs.
    const QString marker = env.path(QStringLiteral("ran"));
    QDir().mkpath(QFileInfo(program).path());
    // The script writes its own $0, so the mark shows the path it was started by. A path split at
    // the blank would start something else or nothing.
    env.writeFile(QStringLiteral("opt/E-Business Agent/kvebizcc"),
                  QByteArray("#!/bin/sh\necho \"$0\" > '") + QFile::encodeName(marker) + "'\n");
    // The file needs the execute bit to be started directly, and the read bit because the shell
    // opens it as a script.
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
    autostart.setAppName(QStringLiteral("kvebizcc"));
    autostart.setAutostart(false);
    autostart.setStartNextLogon(true);
    const QString entryFile = userEntry(QStringLiteral("kvebizcc.runonce.desktop"));
    ASSERT_TRUE(autostart.StartNextLogon());

    // What a session manager does at logon: run the Exec line.
    const auto entry = readDesktopEntry(read(entryFile));
    ASSERT_TRUE(entry.has_value());
    const auto command = splitDesktopExecLine(entry->value(QStringLiteral("Exec")));
    ASSERT_TRUE(command.has_value());
    // The first part is the program to start and the rest are its arguments. execute waits for the
    // command to end, so the checks below can look at the files straight away.
    ASSERT_EQ(QProcess::execute(command->first(), command->mid(1)), 0);

    EXPECT_FALSE(QFileInfo::exists(entryFile));
    // The line feed comes from echo. The full path, blank included, must have arrived as one
    // argument.
    EXPECT_EQ(read(marker), QFile::encodeName(program) + '\n');
    EXPECT_FALSE(autostart.StartNextLogon());
}

TEST_F(Autostart, StartingTheProgramFollowsTheAutoStartSetting) {
    // Both passes use the same folders, so the pass with false starts with the entry that the pass
    // with true left and has to remove it.
    for (const bool autoStart : {true, false}) {
        TBrightelAutostart autostart(program, QStringLiteral("E-Business Agent"), folders());
        autostart.loadMainWindowSettings();
        autostart.setStartNextLogon(autoStart);
        // The constructor was given "E-Business Agent", so after loading the settings the name
        // must no longer be that one.
        EXPECT_EQ(autostart.appName(), QStringLiteral("kvebizcc"));
        EXPECT_EQ(entries().join(u','),
                  autoStart ? QStringLiteral("user/kvebizcc.runonce.desktop") : QString());
        // Without an entry there is no program to report, and the result is an empty string.
        EXPECT_EQ(autostart.entryProgram(List::RunOnce, false), autoStart ? program : QString());
    }
}

TEST_F(Autostart, AnotherToolsRunEntrySurvivesAndPointsAtThisProgram) {
    QDir().mkpath(folders().user);
    QFile old(userEntry(QStringLiteral("kvebizcc.desktop")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[Desktop Entry]\nType=Application\nName=kvebizcc\nExec=/usr/old/kvebizcc\n");
    old.close();

    TBrightelAutostart autostart(program, QStringLiteral("E-Business Agent"), folders());
    autostart.loadMainWindowSettings();
    // Only the run-once state is set here, yet the write also goes over the Run entry: it keeps it
    // and changes its program from /usr/old/kvebizcc to the path given above.
    autostart.setStartNextLogon(false);

    EXPECT_TRUE(autostart.autostart());
    EXPECT_EQ(autostart.entryProgram(List::Run, false), program);
    EXPECT_EQ(entries().join(u','), QStringLiteral("user/kvebizcc.desktop"));
}

TEST_F(Autostart, AnEntryTheUserTurnedOffCountsAsNoneAndStays) {
    QDir().mkpath(folders().user);
    QFile off(userEntry(QStringLiteral("kvebizcc.desktop")));
    ASSERT_TRUE(off.open(QIODevice::WriteOnly));
    // In a desktop entry Hidden=true means that the entry is to be treated as deleted. So the file
    // is there, but autostart() must say false.
    off.write("[Desktop Entry]\nHidden=true\nExec=/usr/bin/kvebizcc\n");
    off.close();
    TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
    autostart.setAppName(QStringLiteral("kvebizcc"));
    EXPECT_FALSE(autostart.autostart());
    autostart.setAutostart(false);
    // Removing it would let a global entry of the same name start again.
    EXPECT_TRUE(QFileInfo::exists(userEntry(QStringLiteral("kvebizcc.desktop"))));
}

TEST_F(Autostart, GlobalFallsBackToTheUserWhenItsFolderCannotBeWritten) {
    // A file where the global folder's parent should be: not even root can create it.
    env.writeFile(QStringLiteral("etc"), "not a folder");
    TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
    autostart.setAppName(QStringLiteral("kvebizcc"));
    autostart.setAutostart(false);
    autostart.setGlobal(true);
    // Global() tells what came of the request, not what was asked for. A caller that needs the
    // global folder has to read it back after setGlobal(true).
    EXPECT_FALSE(autostart.Global());
    autostart.setStartNextLogon(true);
    EXPECT_EQ(entries().join(u','), QStringLiteral("user/kvebizcc.runonce.desktop"));
}

TEST_F(Autostart, GlobalMovesTheEntriesAndRenamingMovesThemToTheNewName) {
    TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
    autostart.setAppName(QStringLiteral("kvebizcc"));
    autostart.setAutostart(false);
    // Again the call before this one uses up the first write. With both lists filled,
    // setGlobal(true) has two entries to move, and neither may stay behind in the user folder.
    autostart.setAutostart(true);
    autostart.setStartNextLogon(true);
    autostart.setGlobal(true);
    EXPECT_EQ(entries().join(u','),
              QStringLiteral("global/kvebizcc.desktop,global/kvebizcc.runonce.desktop"));
    // The moved run-once entry names its new place, so it still removes itself.
    EXPECT_TRUE(
        read(globalEntry(QStringLiteral("kvebizcc.runonce.desktop")))
            .contains(QFile::encodeName(globalEntry(QStringLiteral("kvebizcc.runonce.desktop")))));
    autostart.setGlobal(false);
    // Drops the Run entry, so the renaming below has just the run-once entry to move.
    autostart.setAutostart(false);

    // Names are compared without regard to case, and the old spelling stays.
    autostart.setAppName(QStringLiteral("KVEBIZCC")); // the same name: nothing moves
    EXPECT_EQ(autostart.appName(), QStringLiteral("kvebizcc"));
    autostart.setAppName(QStringLiteral("agent"));
    // The entry under the old name must be gone; a leftover would start the program a second time.
    EXPECT_EQ(entries().join(u','), QStringLiteral("user/agent.runonce.desktop"));
    EXPECT_TRUE(autostart.StartNextLogon());
    EXPECT_EQ(autostart.entryProgram(List::RunOnce, false), program);
}

// The application name becomes part of a file name. An empty name, one that leads out of the
// folder and one that starts with a dot must all be turned down without a file being written.
TEST_F(Autostart, ANameThatIsNoFileNameWritesNothing) {
    for (const QString& name :
         {QString(), QStringLiteral("../escape"), QStringLiteral(".hidden")}) {
        TBrightelAutostart autostart(program, QStringLiteral("kvebizcc"), folders());
        autostart.setAppName(name);
        autostart.setAutostart(false);
        autostart.setStartNextLogon(true);
        EXPECT_FALSE(autostart.StartNextLogon());
        EXPECT_TRUE(entries().isEmpty()) << entries().join(u',').toStdString();
    }
    // "../escape" taken from home/.config/autostart/ would land in home/.config/, where entries()
    // does not look, so this place is checked by itself.
    EXPECT_FALSE(
        QFileInfo::exists(env.path(QStringLiteral("home/.config/escape.runonce.desktop"))));
}

// When valid is false, arguments is not looked at.
struct ExecCase {
    const char* exec;
    bool valid;
    std::vector<const char*> arguments;
};

TEST(DesktopExecLine, SplitsQuotedArgumentsAndRefusesMalformedOnes) {
    // %u stands for a URL, and as none is given it disappears; %% becomes one percent sign, and an
    // empty pair of quotes is an argument of its own. Refused are an open quote, a bare semicolon,
    // a backslash before an ordinary letter, an unknown field code and a percent sign at the end.
    const ExecCase cases[] = {
        {"prog a  b", true, {"prog", "a", "b"}},
        {"\"/opt/my app/prog\" %u", true, {"/opt/my app/prog"}},
        {"prog \"a \\\"q\\\" \\$ \\` \\\\\" 50%%", true, {"prog", "a \"q\" $ ` \\", "50%"}},
        {"prog \"\"", true, {"prog", ""}},
        {"prog \"open", false, {}},
        {"prog a;b", false, {}},
        {"prog \"\\a\"", false, {}},
        {"prog %z", false, {}},
        {"prog %", false, {}},
    };
    for (const ExecCase& c : cases) {
        // Stays without a value for a malformed line, which differs from an empty list: the
        // splitter has to refuse the line, not return no arguments.
        std::optional<QStringList> expected;
        if (c.valid) {
            expected.emplace();
            for (const char* a : c.arguments) {
                expected->append(QString::fromUtf8(a));
            }
        }
        EXPECT_EQ(splitDesktopExecLine(QString::fromUtf8(c.exec)), expected) << c.exec;
    }
    // The round trip must keep four arguments. The last is empty and would vanish if it were
    // written without quotes.
    const QStringList odd{QStringLiteral("/p q/r"), QStringLiteral("-c"),
                          QStringLiteral("rm \"$1\"; `x` \\ 5%"), QString()};
    EXPECT_EQ(splitDesktopExecLine(desktopExecLine(odd)), odd);
}

TEST(DesktopEntryValues, EscapesSurviveAReadBack) {
    // Blanks at both ends are included because a reader drops plain ones around a value, and line
    // breaks because they would end the entry's line.
    const QString value = QStringLiteral("  a\\b\nc\td\re  ");
    // Only the first Name in the [Desktop Entry] group counts. The comment, the Name in the group
    // before it, the repeated Name and the line without an equals sign must not change the result.
    const QByteArray file =
        "# comment\n[Other]\nName=x\n[Desktop Entry]\nName=" + escapeDesktopString(value).toUtf8() +
        "\nName=second\nbroken line\n";
    const auto entry = readDesktopEntry(file);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->value(QStringLiteral("Name")), value);
    EXPECT_FALSE(readDesktopEntry("Name=x\n[Other]\nExec=y\n").has_value());
}

} // namespace
} // namespace kv

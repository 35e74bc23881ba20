/*
 * Drives the settings side of TdmEBIZKERNEL with real files in a throwaway TestEnvironment. A test
 * writes kvebizcc.set, constructs a kernel, and then looks at getSettings(), at the bytes of a
 * saved file or at folder permissions. Order matters: the kernel reads its settings while it is
 * constructed, so files, permissions and environment variables have to be in place before that,
 * and later changes show only after loadSettings() or saveSettings(). A table of rows covers the
 * behaviour that one kernel and one string can show. The tests after it cover the private object
 * folder, saving, and the choice between settings beside the program and the administrator's and
 * user's files.
 */
#include "common/BuildConfig.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "os/PrivateFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

using test::permissionBits;
using test::ScopedVariable;
using test::TestEnvironment;

// Every value of the settings object in one line, to compare whole states.
QString describe(TdmEBIZKERNEL& k) {
    // The position of a value is its only label, so a field added or moved here means editing the
    // expected strings too. Empty values stay visible as neighbouring separators: in the defaults
    // the four empty proxy texts give the run "|||||" before UseProxy's 0.
    const TKVEBizClientSettings& s = k.getSettings();
    const auto b = [](bool v) {
        return v ? QStringLiteral("1") : QStringLiteral("0");
    };
    return QStringList({s.Domain,
                        s.SoapServer,
                        s.SoapInterface,
                        s.ObjectsURI,
                        s.ScriptsLocation,
                        s.DownloadFolder(),
                        s.ObjectFolder(),
                        s.ProxyAddress,
                        s.ProxyUserName,
                        s.ProxyPassword,
                        s.ProxyBypass,
                        b(s.UseProxy),
                        b(s.ProxyAuthentication),
                        b(s.CleanupAfterUse),
                        b(s.CheckForUpdates),
                        QString::number(s.DefaultDomainID),
                        b(s.AutoStart),
                        b(s.AutoLoadHelp),
                        QString::number(k.appVersion()),
                        s.URLMappings.join(u',')})
        .join(u'|');
}

// Reads the stored text straight from the file, so a row can tell what a save wrote from what the
// kernel makes of it. It ignores sections and returns the first line that starts with the key in
// exactly this case.
QString fileKey(const TestEnvironment& env, const char* key) {
    for (const QByteArray& line : env.readFile(QStringLiteral("bin/kvebizcc.set")).split('\n')) {
        // The '=' belongs to the prefix, so a lookup of "proxy" does not stop at
        // "proxyusername=pu".
        if (line.startsWith(QByteArray(QByteArray(key) + '='))) {
            // For "target=c:/\r" the key has 6 characters, so the value starts at 7, and trimming
            // drops the carriage return that stays after splitting at '\n'. A second '=' inside
            // the value is kept.
            return QString::fromUtf8(line.mid(qsizetype(qstrlen(key)) + 1).trimmed());
        }
    }
    // A marker that differs from an empty value, so "key=" and no such key give different results.
    return QStringLiteral("<missing>");
}

// One row of the table: the file is put in place, a kernel starts, and the string that observe
// returns has to equal expected once its placeholders are filled.
struct SettingsCase {
    const char* name;
    QByteArray file; // settings file before the kernel starts
    // Gets the kernel as non-const because some rows change settings or save before they report.
    std::function<QString(TdmEBIZKERNEL&, const TestEnvironment&)> observe;
    QString expected; // "{tmp}", "{bin}" and "{dl}" stand for the environment's folders
};

// Ends with a line break so that rows can append a [map] section to it. This and the next constant
// have to stay above the table: objects at namespace scope in one source file are initialised in
// the order of their definitions, and the rows copy them.
const QByteArray kHostDomain = "[soap]\ndomain=https://host.example\n";
const QString kDefaultsLine =
    QStringLiteral(KVEBIZ_DEFAULT_DOMAIN "|kvsoapservice.dll|IKVSOAPService|/korvan/doc|/SOAP/|"
                                         "{dl}|{tmp}obj/|||||0|0|1|0|-1|0|1|1|");

// A row whose file is {} holds a null QByteArray and starts without a settings file, unlike a file
// that merely lacks the keys. In the row that reads every key, useproxy=7 comes out as 1,
// cleanapps=0 also as 1, and both folders gain a closing separator.
const SettingsCase kCases[] = {
    {"no file gives the defaults",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return describe(k); },
     kDefaultsLine},
    {"a file without the keys gives the defaults", "[soap]\n[map]\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return describe(k); }, kDefaultsLine},
    {"every key is read",
     "[SOAP]\ndomain=http://d.example\nserver=s.dll\ninterface=I\nobjects=/o\nscripts=/sc/\n"
     "target=/downloads\nobjfolder=/objects\nproxy=p:8080\nproxyusername=pu\nproxypassword=pp\n"
     "proxybypass=*.local\nuseproxy=7\nproxyauth=1\ncleanapps=0\ncheckupdates=1\n"
     "appversion=12\ndefdomid=4\nautostart=1\nautoloadhelp=0\n[map]\na=b\nc=d\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return describe(k); },
     QStringLiteral(
         "http://d.example|s.dll|I|/o|/sc/|/downloads/|/objects/|p:8080|pu|pp|*.local|1|1|1|1|"
         "4|1|0|12|a=b,c=d")},
    {"service and scripts addresses", kHostDomain,
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
         // The domain is followed by the scripts location, the server name and the interface name,
         // with single slashes between them. When the domain itself ends in a slash, as in the
         // next row, the doubled slash after the host stays in the result.
         return k.getSettings().getServiceURL() + u' ' + k.getSettings().getScriptsURL();
     },
     QStringLiteral("https://host.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService "
                    "https://host.example/SOAP/")},
    {"three slashes become two, not one", "[soap]\ndomain=https://host.example/\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return k.getSettings().getServiceURL(); },
     QStringLiteral("https://host.example//SOAP/kvsoapservice.dll/SOAP/IKVSOAPService")},
    {"a mapping moves the service", kHostDomain + "[map]\nhost.example=test.example\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return k.getSettings().getServiceURL(); },
     QStringLiteral("https://test.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService")},
    {"of two matching mappings only the later applies",
     kHostDomain + "[map]\nhost.example=test.example\nhttps://=http://\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return k.getSettings().getServiceURL(); },
     QStringLiteral("http://host.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService")},
    {"a mapping's name must match case, its replacement ignores case",
     kHostDomain + "[map]\nHOST.example=wrong.example\nno equals line\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
         // The first text holds no "HOST.example" in that case, so it comes back unchanged. The
         // second does, and then both spellings in it are replaced, which gives "wrong.example"
         // twice. The [map] line without '=' has no effect on either.
         return k.getSettings().applyMappings(QStringLiteral("https://host.example/")) + u' ' +
                k.getSettings().applyMappings(QStringLiteral("HOST.example/host.EXAMPLE"));
     },
     QStringLiteral("https://host.example/ wrong.example/wrong.example")},
    {"expandPath",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
         // ($TMP) and ($tmp) are both replaced, while ($instdir) is known only in lower case and
         // ($InstDir) stays as text. The slash after a placeholder disappears, because the folder
         // put in already ends with one. "/data" gains a closing separator, but the texts ending
         // in "agent.set" and "x" do not.
         return QStringList({k.expandPath(QStringLiteral("/data")),
                             k.expandPath(QStringLiteral("/data/")),
                             k.expandPath(QStringLiteral("($TMP)/obj/")),
                             k.expandPath(QStringLiteral("($instdir)/agent.set")),
                             k.expandPath(QStringLiteral("($InstDir)/($tmp)x")),
                             k.getObjectPath(QStringLiteral("a.kvx"))})
             .join(u' ');
     },
     QStringLiteral("/data/ /data/ {tmp}obj/ {bin}agent.set ($InstDir){tmp}x {tmp}obj/a.kvx")},
    {"expandURL", kHostDomain + "[map]\ntest=mapped\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
         // Has to come before expandURL, which takes the text for ($EMAIL) from the session.
         k.getSessionInfo().Email = QStringLiteral("me@x.example");
         const TKVEBizClientSettings& s = k.getSettings();
         // ($SCRIPTS) gives the bare "/SOAP/", whereas the object and image placeholders give full
         // addresses. The double slash before "2.jpg" shrinks to one, but the one after "https:"
         // stays. With true as the second argument, https becomes http throughout, even in the
         // last part of the path, and the mapping turns "test" into "mapped".
         return s.expandURL(QStringLiteral("($obj)/a.kvx ($SCRIPTS)x ($small_img)/1.jpg "
                                           "($MED_IMG)//2.jpg mailto:($EMAIL)"),
                            false) +
                u' ' + s.expandURL(QStringLiteral("($DOMAIN)//test/https"), true);
     },
     QStringLiteral("https://host.example/korvan/doc/a.kvx /SOAP/x "
                    "https://host.example/korvan/images/small/1.jpg "
                    "https://host.example/korvan/images/medium/2.jpg mailto:me@x.example "
                    "http://host.example/mapped/http")},
    {"the service address becomes the validation server", kHostDomain,
     [](TdmEBIZKERNEL& k, const TestEnvironment&) { return k.getSessionInfo().ValidationServer; },
     QStringLiteral("https://host.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService")},
    {"folder setters append a separator past 3 characters",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
         // A reference to the kernel's own object, so the setters take effect without a save.
         TKVEBizClientSettings& s = k.getSettings();
         QStringList out;
         // "/ab" has 3 characters and stays as it is, "/abc" has 4 and becomes "/abc/". A
         // separator that is already there is not doubled, and an empty folder stays empty.
         for (const char* folder : {"/home/u/dl", "/home/u/dl/", "c:", "/ab", "/abc", ""}) {
             s.setDownloadFolder(QString::fromLatin1(folder));
             s.setObjectFolder(QString::fromLatin1(folder));
             out << s.DownloadFolder() + u'=' + s.ObjectFolder();
         }
         return out.join(u' ');
     },
     QStringLiteral("/home/u/dl/=/home/u/dl/ /home/u/dl/=/home/u/dl/ c:=c: /ab=/ab /abc/=/abc/ =")},
    {"cleanapps=0 still loads as on and is saved as 1", "[soap]\ncleanapps=0\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         // Taken before the save, because saveSettings() loads the file again and the value could
         // then come from the rewritten file.
         const bool loaded = k.getSettings().CleanupAfterUse;
         k.saveSettings();
         return QString::number(loaded) + u' ' + fileKey(env, "cleanapps");
     },
     QStringLiteral("1 1")},
    {"a short target gets its separator when saved", "[soap]\ntarget=c:\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         // Again read before the save, which changes it: "c:" is loaded as written, stored as
         // "c:/" and then reloaded in that form.
         const QString loaded = k.getSettings().DownloadFolder();
         k.saveSettings();
         return loaded + u' ' + fileKey(env, "target") + u' ' + k.getSettings().DownloadFolder();
     },
     QStringLiteral("c: c:/ c:/")},
    {"an object folder entered by the user is not kept",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         // The setter changes the object in memory only for as long as nothing is saved. The save
         // stores the placeholder form of the default folder instead, and the reload brings that
         // back.
         k.getSettings().setObjectFolder(env.path(QStringLiteral("mine")));
         k.saveSettings();
         return fileKey(env, "objfolder") + u' ' + k.getSettings().ObjectFolder();
     },
     QStringLiteral("($TMP)/obj/ {tmp}obj/")},
    {"a plain password is read and saved protected", "[soap]\nproxypassword=s3cr=t\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         // The password contains '=', so this also shows that a line is split at its first '=' and
         // the rest belongs to the value.
         const QString loaded = k.getSettings().ProxyPassword;
         k.saveSettings();
         // The first 6 characters have to be the marker "kvdp1:", and the 0 in the expected text
         // says that the plain password does not occur in the file. The password in memory is
         // still readable after the save, and the file mode is compared in octal.
         const QString stored = fileKey(env, "proxypassword");
         return loaded + u' ' + stored.left(6) + u' ' +
                QString::number(stored.contains(QStringLiteral("s3cr"))) + u' ' +
                k.getSettings().ProxyPassword + u' ' +
                QString::number(permissionBits(env.settingsFile()), 8);
     },
     QStringLiteral("s3cr=t kvdp1: 0 s3cr=t 600")},
};

// Each row gets its own environment and kernel, so nothing one row saves can reach the next. The
// trace adds the row's name to a failed check.
TEST(ClientSettings, BehaveAsDocumented) {
    for (const SettingsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        // Tests for null rather than empty, so a row could also ask for a file with no content.
        if (!c.file.isNull()) {
            env.writeFile(QStringLiteral("bin/kvebizcc.set"), c.file);
        }
        TdmEBIZKERNEL kernel(env.host());
        // A copy, since the table is const and the folders behind the placeholders are known only
        // once this row's environment exists.
        QString expected = c.expected;
        expected.replace(QStringLiteral("{tmp}"), env.host().tempFolder)
            .replace(QStringLiteral("{bin}"), env.path(QStringLiteral("bin/")))
            .replace(QStringLiteral("{dl}"), env.host().downloadFolder);
        EXPECT_EQ(c.observe(kernel, env), expected);
    }
}

// Names three levels that do not exist yet. The constructor alone has to make them, as
// getObjectPath() is not called here.
TEST(ClientSettings, LoadingCreatesTheObjectFolderForTheUserOnly) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[soap]\nobjfolder=($TMP)/a/b/obj/\n");
    TdmEBIZKERNEL kernel(env.host());
    EXPECT_TRUE(QFileInfo(env.path(QStringLiteral("tmp/a/b/obj"))).isDir());
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("tmp/a/b/obj"))), 0700u);

    // A folder that cannot be made does not stop loading.
    env.writeFile(QStringLiteral("blocker"), "a file");
    // "blocker" is a plain file, so no folder can be made below it. The domain line comes after
    // objfolder, which shows that loading goes on past the failed folder.
    env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                  "[soap]\nobjfolder=" + env.path(QStringLiteral("blocker/obj")).toUtf8() +
                      "\ndomain=https://still.example\n");
    // Called directly because the kernel is already running and would not look at the changed file
    // by itself.
    EXPECT_NO_THROW(kernel.loadSettings());
    EXPECT_EQ(kernel.getSettings().Domain, QStringLiteral("https://still.example"));
}

TEST(ClientSettings, TheObjectFolderIsTheUsersAlone) {
    // A temporary folder every user may write to, as /tmp: the folder goes to the user's cache.
    TestEnvironment env;
    // 01777 lets everybody add entries while the sticky bit keeps them from removing each other's.
    // It has to be set before the kernel starts, because that is when the object folder is chosen.
    ASSERT_EQ(::chmod(QFile::encodeName(env.path(QStringLiteral("tmp"))).constData(), 01777), 0);
    const QString cache = env.path(QStringLiteral("cache"));
    // Points the user's cache into the environment, so the fallback folder is made there and not
    // in the real home folder.
    const ScopedVariable cacheHome("XDG_CACHE_HOME", &cache);
    TdmEBIZKERNEL kernel(env.host());
    const QString own = env.path(QStringLiteral("cache/kvebizcc/obj"));
    EXPECT_EQ(kernel.getObjectPath(QStringLiteral("a.kvx")), own + QStringLiteral("/a.kvx"));
    EXPECT_EQ(permissionBits(own), 0700u);
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("cache/kvebizcc"))), 0700u);
    // The fallback must not leave a folder behind in the shared place either.
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("tmp/obj"))));

    // One that others may open, or that is a link (the user's own doing): refused.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    try {
        kernel.getObjectPath(QStringLiteral("a.kvx"));
        FAIL() << "an object folder open to others was used";
    } catch (const EPrivateFolderError& e) {
        EXPECT_TRUE(e.message().contains(own)) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("open to other users"))) << e.what();
    }
    ASSERT_TRUE(QDir(own).removeRecursively());
    // The link's target exists and belongs to the user, so the exception is due to the link itself
    // and not to a broken path.
    QDir().mkpath(env.path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("elsewhere")), own));
    EXPECT_THROW(kernel.getObjectPath(QStringLiteral("a.kvx")), EPrivateFolderError);
}

TEST(ClientSettings, FoldersAnotherUserPlantedInTheTemporaryFolderDoNotStopTheAgent) {
    // Giving a folder to another user needs root, so for other accounts the test is skipped rather
    // than failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant a folder owned by another user";
    }
    TestEnvironment env;
    const QString tmp = env.path(QStringLiteral("tmp"));
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
    const QString cache = env.path(QStringLiteral("cache"));
    const ScopedVariable cacheHome("XDG_CACHE_HOME", &cache);
    // Every name the agent ever used there, as folders and as links, owned by nobody.
    QDir().mkpath(env.path(QStringLiteral("elsewhere")));
    // "obj" and "a" lie on the paths tried below; the numbered name carries the current user's id.
    for (const QString& name :
         {QStringLiteral("obj"), QStringLiteral("obj-%1").arg(::geteuid()), QStringLiteral("a")}) {
        const QString planted = tmp + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(planted));
        // The mode is set explicitly because mkpath applies the process's umask, which would
        // normally take away write access for others.
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("elsewhere")), tmp + QStringLiteral("/b")));
    // lchown changes the owner of the link itself; chown would follow it and change "elsewhere"
    // instead.
    ASSERT_EQ(::lchown(QFile::encodeName(tmp + QStringLiteral("/b")).constData(), 65534, 65534), 0);
    // Below a folder or link of theirs, or missing: the folder of that name in the cache.
    const QString expected = env.path(QStringLiteral("cache/kvebizcc/obj/"));
    // In turn: the folder itself is planted, its parent is planted, a level is absent below a
    // planted parent, the parent is a planted link, and the parent does not exist in the shared
    // folder. The outcome is the same cache folder for the whole list.
    for (const char* objfolder :
         {"($TMP)/obj/", "($TMP)/a/obj/", "($TMP)/a/b/obj/", "($TMP)/b/obj/", "($TMP)/new/obj/"}) {
        SCOPED_TRACE(objfolder);
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      QByteArray("[soap]\nobjfolder=") + objfolder + "\n");
        // A new kernel for each value, since the object folder is settled at loading. From the
        // second round on the cache folder already exists, so using it again is covered as well.
        TdmEBIZKERNEL kernel(env.host());
        EXPECT_EQ(kernel.getSettings().ObjectFolder(), expected);
        EXPECT_EQ(kernel.getObjectPath(QStringLiteral("x.kvx")),
                  expected + QStringLiteral("x.kvx"));
        EXPECT_EQ(permissionBits(expected), 0700u);
    }
    // Would fail if the path through the planted link "b" had been followed to create "obj" in its
    // target.
    EXPECT_TRUE(QDir(env.path(QStringLiteral("elsewhere"))).isEmpty()) << "nothing through a link";
}

// Starts from a file with a comment, an unknown key, an unknown section and CRLF line ends, to see
// that a save edits the file instead of writing it anew.
TEST(ClientSettings, SavingKeepsForeignLinesAndRemovedMappingsThenReloads) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                  "; my notes\r\n[soap]\r\nextra=kept\r\n[map]\r\nold=gone\r\n[other]\r\nx=1\r\n");
    TdmEBIZKERNEL kernel(env.host());
    // Stays bound to the kernel's object across the save, so the checks at the end read the
    // reloaded values through it.
    TKVEBizClientSettings& s = kernel.getSettings();
    // Replaces the whole list: "old=gone" is dropped, one proper mapping is added, and one entry
    // has no '='.
    s.URLMappings =
        QStringList{QStringLiteral("new.example=other.example"), QStringLiteral("without name")};
    s.Domain = QStringLiteral("https://new.example");
    s.UseProxy = true;
    kernel.saveSettings();

    const QByteArray file = env.readFile(QStringLiteral("bin/kvebizcc.set"));
    // The line ends are part of the comparison, so keys added by the save must use CRLF like the
    // rest. The wsdl line holds the address after mapping: new.example was set as the domain and
    // other.example is stored.
    for (const char* line :
         {"; my notes\r\n", "extra=kept\r\n", "old=gone\r\n", "new.example=other.example\r\n",
          "[other]\r\nx=1\r\n", "useproxy=1\r\n", "proxyauth=0\r\n", "appversion=1\r\n",
          "defdomid=-1\r\n",
          "wsdl=https://other.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService\r\n"}) {
        EXPECT_TRUE(file.contains(line)) << line;
    }
    // An entry without '=' has no name to store a value under, so the save leaves it out.
    EXPECT_FALSE(file.contains("without name"));
    // After the reload the object holds what the file gives: the removed mapping is back.
    EXPECT_EQ(s.URLMappings, QStringList({QStringLiteral("old=gone"),
                                          QStringLiteral("new.example=other.example")}));
    EXPECT_EQ(s.getServiceURL(),
              QStringLiteral("https://other.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService"));
}

TEST(ClientSettings, AnUnreadableProxyPasswordGivesTheDefault) {
    TestEnvironment env;
    // Protected with someone else's key, and damaged: the kernel starts, the rest loads, and
    // the options show an empty password; the next save stores what the user enters.
    const QString foreign =
        ProtectedData(env.path(QStringLiteral("other.key"))).protect(QStringLiteral("x"));
    // The first text was protected with another key file, the second is the same text without its
    // last 4 characters, so both the wrong key and damaged data are tried.
    for (const QString& stored : {foreign, foreign.left(foreign.size() - 4)}) {
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      "[soap]\nproxypassword=" + stored.toUtf8() + "\nproxy=p.example:3128\n");
        // Construction must not throw. The proxy line stands after the password line, so finding
        // its value shows that the rest of the file was still read.
        TdmEBIZKERNEL kernel(env.host());
        EXPECT_EQ(kernel.getSettings().ProxyPassword, QString());
        EXPECT_EQ(kernel.getSettings().ProxyAddress, QStringLiteral("p.example:3128"));
        // The save has to replace the unreadable text with one this kernel can read, as the value
        // compared below comes from the reload.
        kernel.getSettings().ProxyPassword = QStringLiteral("again");
        kernel.saveSettings();
        EXPECT_EQ(kernel.getSettings().ProxyPassword, QStringLiteral("again"));
    }
}

// The folders of an installed agent inside the test's own folder. Nothing is installed to the
// test's program folder unless installedTo says so.
SettingsPlaces placesIn(const TestEnvironment& env, const QString& installedTo = {}) {
    // The order is the administrator's folder, the user's folder, then the folder the agent is
    // installed to. By default the last is usr/bin, which differs from the environment's bin, so
    // the kernel does not take itself for installed there.
    return {env.path(QStringLiteral("etc/kvebizcc")),
            env.path(QStringLiteral("home/.config/kvebizcc")),
            installedTo.isEmpty() ? env.path(QStringLiteral("usr/bin")) : installedTo};
}

// Writes a file of the test's folder, making its folder first.
void writeInto(const TestEnvironment& env, const QString& relative, const QByteArray& content) {
    // mkpath makes the absent parents too and succeeds when the folder is already there, so
    // several files can share one.
    QDir().mkpath(QFileInfo(env.path(relative)).absolutePath());
    env.writeFile(relative, content);
}

// A folder no user may add files to for the life of the object, as /usr/bin.
class ClosedFolder {
public:
    explicit ClosedFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        // A constructor cannot use an ASSERT macro, which returns from the function, so a failure
        // is only recorded here.
        EXPECT_EQ(::chmod(m_path.constData(), 0555), 0);
    }
    // Gives write access back, without which the entries in the folder could not be deleted. An
    // object of this class therefore has to be declared after its environment, so that it is
    // destroyed first.
    ~ClosedFolder() { ::chmod(m_path.constData(), 0755); }
    // The destructor of a copy would reopen the folder while the original still counts on it being
    // closed.
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;

private:
    QByteArray m_path;
};

TEST(ClientSettings, AnInstalledAgentReadsTheAdministratorsDefaultsThenTheUsersOwn) {
    const QByteArray admin = "[soap]\ndomain=https://admin.example\nproxy=a.example:3128\n"
                             "checkupdates=1\n[map]\nadmin.example=mapped.example\n";
    // In the last row the proxy comes from the administrator and the domain from the user, key by
    // key. The mappings are not merged: the user's [map] section takes the place of the
    // administrator's.
    const struct {
        const char* name;
        QByteArray admin; // null: no such file
        QByteArray user;
        QString expected; // Domain|ProxyAddress|CheckForUpdates|URLMappings
    } cases[] = {
        {"neither file: the built-in defaults",
         {},
         {},
         QStringLiteral(KVEBIZ_DEFAULT_DOMAIN "||0|")},
        {"the administrator's alone",
         admin,
         {},
         QStringLiteral("https://admin.example|a.example:3128|1|admin.example=mapped.example")},
        {"the user's alone",
         {},
         "[soap]\ndomain=https://user.example\n",
         QStringLiteral("https://user.example||0|")},
        {"a key of the user's wins, the others stay the administrator's", admin,
         "[soap]\ndomain=https://user.example\ncheckupdates=0\n[map]\nuser.example=u.example\n",
         QStringLiteral("https://user.example|a.example:3128|0|user.example=u.example")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        if (!c.admin.isNull()) {
            writeInto(env, QStringLiteral("etc/kvebizcc/kvebizcc.set"), c.admin);
        }
        if (!c.user.isNull()) {
            writeInto(env, QStringLiteral("home/.config/kvebizcc/kvebizcc.set"), c.user);
        }
        // With bin closed and no settings file in it, the kernel turns to the folders given by
        // placesIn().
        const ClosedFolder closed(env.path(QStringLiteral("bin")));
        TdmEBIZKERNEL kernel(env.host(), std::make_unique<SystemShell>(), placesIn(env));
        const TKVEBizClientSettings& s = kernel.getSettings();
        EXPECT_EQ(QStringList({s.Domain, s.ProxyAddress, QString::number(s.CheckForUpdates),
                               s.URLMappings.join(u',')})
                      .join(u'|'),
                  c.expected);
        // The user's file is the one named even in the rows where it does not exist yet, since
        // that is where a save would go.
        EXPECT_EQ(kernel.getSettingsFileName(),
                  env.path(QStringLiteral("home/.config/kvebizcc/kvebizcc.set")));
    }
}

TEST(ClientSettings, AnInstalledAgentSavesToTheUsersFileForTheUserAlone) {
    TestEnvironment env;
    const QByteArray admin = "[soap]\ndomain=https://admin.example\npublisher=Admin Publisher\n";
    writeInto(env, QStringLiteral("etc/kvebizcc/kvebizcc.set"), admin);
    const ClosedFolder closed(env.path(QStringLiteral("bin")));
    {
        // Lives in a block of its own, so the first kernel is gone before the second one reads
        // what was saved.
        TdmEBIZKERNEL kernel(env.host(), std::make_unique<SystemShell>(), placesIn(env));
        kernel.getSettings().Domain = QStringLiteral("https://mine.example");
        kernel.getSettings().ProxyPassword = QStringLiteral("s3cr=t");
        kernel.saveSettings();
    }
    // Both folders were missing: the save made them.
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("home/.config"))), 0700u);
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("home/.config/kvebizcc"))), 0700u);
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("home/.config/kvebizcc/kvebizcc.set"))),
              0600u);
    const QByteArray saved = env.readFile(QStringLiteral("home/.config/kvebizcc/kvebizcc.set"));
    EXPECT_TRUE(saved.contains("domain=https://mine.example\r\n")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("s3cr")) << "the password is stored protected";
    // Byte for byte the same: the save must not write to the administrator's file, although some
    // values came from it.
    EXPECT_EQ(env.readFile(QStringLiteral("etc/kvebizcc/kvebizcc.set")), admin);
    // Nor may it leave a file beside the program, not even a temporary one.
    EXPECT_EQ(QDir(env.path(QStringLiteral("bin"))).entryList(QDir::Files), QStringList());

    // The next start reads the user's changes over the administrator's values.
    TdmEBIZKERNEL next(env.host(), std::make_unique<SystemShell>(), placesIn(env));
    EXPECT_EQ(next.getSettings().Domain, QStringLiteral("https://mine.example"));
    EXPECT_EQ(next.getSettings().ProxyPassword, QStringLiteral("s3cr=t"));
    // The user did not touch the publisher, so the administrator's value has to survive the save
    // and the restart.
    EXPECT_EQ(next.getSettings().PackagePublisher, QStringLiteral("Admin Publisher"));
}

TEST(ClientSettings, ThePortableLayoutStaysWhereItCanWork) {
    // The administrator's file exists in each row, so a default or "beside" domain shows that it
    // was ignored. A file beside the program keeps the portable layout even in a closed folder,
    // while the installation folder gives it up even when it can be written to.
    const struct {
        const char* name;
        bool closed;
        bool fileBeside;
        bool installedHere;
        const char* expected; // the settings file under the test's folder, and Domain
    } cases[] = {
        {"a folder the user may write", false, false, false,
         "bin/kvebizcc.set|" KVEBIZ_DEFAULT_DOMAIN},
        {"a closed folder holding the settings file", true, true, false,
         "bin/kvebizcc.set|https://beside.example"},
        {"a closed folder without one", true, false, false,
         "home/.config/kvebizcc/kvebizcc.set|https://admin.example"},
        {"the folder the agent is installed to", false, false, true,
         "home/.config/kvebizcc/kvebizcc.set|https://admin.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        writeInto(env, QStringLiteral("etc/kvebizcc/kvebizcc.set"),
                  "[soap]\ndomain=https://admin.example\n");
        // Written before the folder is closed, since no file could be added afterwards.
        if (c.fileBeside) {
            env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                          "[soap]\ndomain=https://beside.example\n");
        }
        // An optional, because just some rows close the folder and a ClosedFolder can be neither
        // copied nor moved; emplace builds it in place. Declared after env, it reopens the folder
        // before the environment goes.
        std::optional<ClosedFolder> closed;
        if (c.closed) {
            closed.emplace(env.path(QStringLiteral("bin")));
        }
        const SettingsPlaces places =
            placesIn(env, c.installedHere ? env.path(QStringLiteral("bin")) : QString());
        TdmEBIZKERNEL kernel(env.host(), std::make_unique<SystemShell>(), places);
        // Cuts off the root and the slash after it, which leaves a path such as "bin/kvebizcc.set"
        // to compare.
        EXPECT_EQ(kernel.getSettingsFileName().mid(env.root().size() + 1) + u'|' +
                      kernel.getSettings().Domain,
                  QString::fromUtf8(c.expected));
    }

    const QString config = QStringLiteral("/somewhere/config");
    const ScopedVariable configHome("XDG_CONFIG_HOME", &config);
    // Only the path is worked out here; the folder in the variable does not have to exist.
    EXPECT_EQ(SettingsPlaces::current().userFolder, config + QStringLiteral("/kvebizcc"));
}

TEST(ClientSettings, FailuresReachTheCallerAndLoseNothing) {
    // A settings file that cannot be written: the error is passed on, nothing else is touched.
    TestEnvironment blocked;
    QDir().mkpath(blocked.settingsFile()); // a folder where the file belongs
    // Starting has to work although a folder occupies the file's path; the error is due only when
    // something is saved.
    TdmEBIZKERNEL kernel(blocked.host());
    kernel.getSettings().Domain = QStringLiteral("https://changed.example");
    EXPECT_THROW(kernel.saveSettings(), EIniFileException);
    // A successful save reloads the settings from the file. After a failed one that must not
    // happen, or the user's change would be lost.
    EXPECT_EQ(kernel.getSettings().Domain, QStringLiteral("https://changed.example"));
}

} // namespace
} // namespace kv

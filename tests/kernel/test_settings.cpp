#include "common/BuildConfig.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "os/PrivateFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

using test::permissionBits;
using test::ScopedVariable;
using test::TestEnvironment;

// Every value of the settings object in one line, to compare whole states.
QString describe(TdmEBIZKERNEL& k) {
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

QString fileKey(const TestEnvironment& env, const char* key) {
    for (const QByteArray& line : env.readFile(QStringLiteral("bin/kvebizcc.set")).split('\n')) {
        if (line.startsWith(QByteArray(QByteArray(key) + '='))) {
            return QString::fromUtf8(line.mid(qsizetype(qstrlen(key)) + 1).trimmed());
        }
    }
    return QStringLiteral("<missing>");
}

struct SettingsCase {
    const char* name;
    QByteArray file; // settings file before the kernel starts
    std::function<QString(TdmEBIZKERNEL&, const TestEnvironment&)> observe;
    QString expected; // "{tmp}", "{bin}" and "{dl}" stand for the environment's folders
};

const QByteArray kHostDomain = "[soap]\ndomain=https://host.example\n";
const QString kDefaultsLine =
    QStringLiteral(KVEBIZ_DEFAULT_DOMAIN "|kvsoapservice.dll|IKVSOAPService|/korvan/doc|/SOAP/|"
                                         "{dl}|{tmp}obj/|||||0|0|1|0|-1|0|1|1|");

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
         return k.getSettings().applyMappings(QStringLiteral("https://host.example/")) + u' ' +
                k.getSettings().applyMappings(QStringLiteral("HOST.example/host.EXAMPLE"));
     },
     QStringLiteral("https://host.example/ wrong.example/wrong.example")},
    {"expandPath",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment&) {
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
         k.getSessionInfo().Email = QStringLiteral("me@x.example");
         const TKVEBizClientSettings& s = k.getSettings();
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
         TKVEBizClientSettings& s = k.getSettings();
         QStringList out;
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
         const bool loaded = k.getSettings().CleanupAfterUse;
         k.saveSettings();
         return QString::number(loaded) + u' ' + fileKey(env, "cleanapps");
     },
     QStringLiteral("1 1")},
    {"a short target gets its separator when saved", "[soap]\ntarget=c:\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         const QString loaded = k.getSettings().DownloadFolder();
         k.saveSettings();
         return loaded + u' ' + fileKey(env, "target") + u' ' + k.getSettings().DownloadFolder();
     },
     QStringLiteral("c: c:/ c:/")},
    {"an object folder entered by the user is not kept",
     {},
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         k.getSettings().setObjectFolder(env.path(QStringLiteral("mine")));
         k.saveSettings();
         return fileKey(env, "objfolder") + u' ' + k.getSettings().ObjectFolder();
     },
     QStringLiteral("($TMP)/obj/ {tmp}obj/")},
    {"a plain password is read and saved protected", "[soap]\nproxypassword=s3cr=t\n",
     [](TdmEBIZKERNEL& k, const TestEnvironment& env) {
         const QString loaded = k.getSettings().ProxyPassword;
         k.saveSettings();
         const QString stored = fileKey(env, "proxypassword");
         return loaded + u' ' + stored.left(6) + u' ' +
                QString::number(stored.contains(QStringLiteral("s3cr"))) + u' ' +
                k.getSettings().ProxyPassword + u' ' +
                QString::number(permissionBits(env.settingsFile()), 8);
     },
     QStringLiteral("s3cr=t kvdp1: 0 s3cr=t 600")},
};

TEST(ClientSettings, BehaveAsDocumented) {
    for (const SettingsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        if (!c.file.isNull()) {
            env.writeFile(QStringLiteral("bin/kvebizcc.set"), c.file);
        }
        TdmEBIZKERNEL kernel(env.host());
        QString expected = c.expected;
        expected.replace(QStringLiteral("{tmp}"), env.host().tempFolder)
            .replace(QStringLiteral("{bin}"), env.path(QStringLiteral("bin/")))
            .replace(QStringLiteral("{dl}"), env.host().downloadFolder);
        EXPECT_EQ(c.observe(kernel, env), expected);
    }
}

TEST(ClientSettings, LoadingCreatesTheObjectFolderForTheUserOnly) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[soap]\nobjfolder=($TMP)/a/b/obj/\n");
    TdmEBIZKERNEL kernel(env.host());
    EXPECT_TRUE(QFileInfo(env.path(QStringLiteral("tmp/a/b/obj"))).isDir());
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("tmp/a/b/obj"))), 0700u);

    // A folder that cannot be made does not stop loading.
    env.writeFile(QStringLiteral("blocker"), "a file");
    env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                  "[soap]\nobjfolder=" + env.path(QStringLiteral("blocker/obj")).toUtf8() +
                      "\ndomain=https://still.example\n");
    EXPECT_NO_THROW(kernel.loadSettings());
    EXPECT_EQ(kernel.getSettings().Domain, QStringLiteral("https://still.example"));
}

TEST(ClientSettings, TheObjectFolderIsTheUsersAlone) {
    // A temporary folder every user may write to, as /tmp: the folder goes to the user's cache.
    TestEnvironment env;
    ASSERT_EQ(::chmod(QFile::encodeName(env.path(QStringLiteral("tmp"))).constData(), 01777), 0);
    const QString cache = env.path(QStringLiteral("cache"));
    const ScopedVariable cacheHome("XDG_CACHE_HOME", &cache);
    TdmEBIZKERNEL kernel(env.host());
    const QString own = env.path(QStringLiteral("cache/kvebizcc/obj"));
    EXPECT_EQ(kernel.getObjectPath(QStringLiteral("a.kvx")), own + QStringLiteral("/a.kvx"));
    EXPECT_EQ(permissionBits(own), 0700u);
    EXPECT_EQ(permissionBits(env.path(QStringLiteral("cache/kvebizcc"))), 0700u);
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
    QDir().mkpath(env.path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("elsewhere")), own));
    EXPECT_THROW(kernel.getObjectPath(QStringLiteral("a.kvx")), EPrivateFolderError);
}

TEST(ClientSettings, FoldersAnotherUserPlantedInTheTemporaryFolderDoNotStopTheAgent) {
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
    for (const QString& name :
         {QStringLiteral("obj"), QStringLiteral("obj-%1").arg(::geteuid()), QStringLiteral("a")}) {
        const QString planted = tmp + u'/' + name;
        ASSERT_TRUE(QDir().mkpath(planted));
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("elsewhere")), tmp + QStringLiteral("/b")));
    ASSERT_EQ(::lchown(QFile::encodeName(tmp + QStringLiteral("/b")).constData(), 65534, 65534), 0);
    // Below a folder or link of theirs, or missing: the folder of that name in the cache.
    const QString expected = env.path(QStringLiteral("cache/kvebizcc/obj/"));
    for (const char* objfolder :
         {"($TMP)/obj/", "($TMP)/a/obj/", "($TMP)/a/b/obj/", "($TMP)/b/obj/", "($TMP)/new/obj/"}) {
        SCOPED_TRACE(objfolder);
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      QByteArray("[soap]\nobjfolder=") + objfolder + "\n");
        TdmEBIZKERNEL kernel(env.host());
        EXPECT_EQ(kernel.getSettings().ObjectFolder(), expected);
        EXPECT_EQ(kernel.getObjectPath(QStringLiteral("x.kvx")),
                  expected + QStringLiteral("x.kvx"));
        EXPECT_EQ(permissionBits(expected), 0700u);
    }
    EXPECT_TRUE(QDir(env.path(QStringLiteral("elsewhere"))).isEmpty()) << "nothing through a link";
}

TEST(ClientSettings, SavingKeepsForeignLinesAndRemovedMappingsThenReloads) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                  "; my notes\r\n[soap]\r\nextra=kept\r\n[map]\r\nold=gone\r\n[other]\r\nx=1\r\n");
    TdmEBIZKERNEL kernel(env.host());
    TKVEBizClientSettings& s = kernel.getSettings();
    s.URLMappings =
        QStringList{QStringLiteral("new.example=other.example"), QStringLiteral("without name")};
    s.Domain = QStringLiteral("https://new.example");
    s.UseProxy = true;
    kernel.saveSettings();

    const QByteArray file = env.readFile(QStringLiteral("bin/kvebizcc.set"));
    for (const char* line :
         {"; my notes\r\n", "extra=kept\r\n", "old=gone\r\n", "new.example=other.example\r\n",
          "[other]\r\nx=1\r\n", "useproxy=1\r\n", "proxyauth=0\r\n", "appversion=1\r\n",
          "defdomid=-1\r\n",
          "wsdl=https://other.example/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService\r\n"}) {
        EXPECT_TRUE(file.contains(line)) << line;
    }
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
    for (const QString& stored : {foreign, foreign.left(foreign.size() - 4)}) {
        env.writeFile(QStringLiteral("bin/kvebizcc.set"),
                      "[soap]\nproxypassword=" + stored.toUtf8() + "\nproxy=p.example:3128\n");
        TdmEBIZKERNEL kernel(env.host());
        EXPECT_EQ(kernel.getSettings().ProxyPassword, QString());
        EXPECT_EQ(kernel.getSettings().ProxyAddress, QStringLiteral("p.example:3128"));
        kernel.getSettings().ProxyPassword = QStringLiteral("again");
        kernel.saveSettings();
        EXPECT_EQ(kernel.getSettings().ProxyPassword, QStringLiteral("again"));
    }
}

TEST(ClientSettings, FailuresReachTheCallerAndLoseNothing) {
    // A settings file that cannot be written: the error is passed on, nothing else is touched.
    TestEnvironment blocked;
    QDir().mkpath(blocked.settingsFile()); // a folder where the file belongs
    TdmEBIZKERNEL kernel(blocked.host());
    kernel.getSettings().Domain = QStringLiteral("https://changed.example");
    EXPECT_THROW(kernel.saveSettings(), EIniFileException);
    EXPECT_EQ(kernel.getSettings().Domain, QStringLiteral("https://changed.example"));
}

} // namespace
} // namespace kv

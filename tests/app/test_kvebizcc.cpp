// The agent's executable, run as a user would run it.
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::TestEnvironment;
using test::waitUntil;

// A copy of kvebizcc in a private folder, so its settings file and markers stay there too.
class AgentRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVEBIZCC_EXECUTABLE), agent()));
#ifdef KVEBIZ_HAVE_UI
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVEBIZCC_GUI_MODULE),
                                env.path(QStringLiteral("bin/kvebizcc-gui.so"))));
#endif
        for (const char* folder : {"run", "home"}) {
            QDir().mkpath(env.path(QString::fromLatin1(folder)));
        }
        QFile::setPermissions(env.path(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString agent() const {
        return env.path(QStringLiteral("bin/kvebizcc"));
    }

    // A process environment with no display unless a Qt platform or an X display is given.
    QProcessEnvironment processEnvironment(const QString& platform = {},
                                           const QString& display = {}) const {
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            pe.remove(QString::fromLatin1(name));
        }
        if (!platform.isEmpty()) {
            pe.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        if (!display.isEmpty()) {
            pe.insert(QStringLiteral("DISPLAY"), display);
        }
        pe.insert(QStringLiteral("TMPDIR"), env.path(QStringLiteral("tmp")));
        pe.insert(QStringLiteral("HOME"), env.path(QStringLiteral("home")));
        pe.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.path(QStringLiteral("run")));
        pe.insert(QStringLiteral("XDG_CONFIG_HOME"), env.path(QStringLiteral("config")));
        return pe;
    }

    struct Result {
        int exitCode;
        QProcess::ExitStatus status;
        QString errors;
    };

    Result run(const QStringList& arguments, const QString& platform = {},
               const QString& display = {}) const {
        QProcess process;
        process.setProcessEnvironment(processEnvironment(platform, display));
        process.start(agent(), arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << "kvebizcc did not end";
        return {process.exitCode(), process.exitStatus(),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    TestEnvironment env;
};

TEST_F(AgentRun, AMissingRequestFileTakesTheProxyPathWithoutADisplay) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("/no/such/file")},
          QStringList{QStringLiteral("/no/such/file"), QStringLiteral("ignored"), QString()}}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.status, QProcess::NormalExit);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.errors.contains(QStringLiteral("/no/such/file")))
            << result.errors.toStdString();
        EXPECT_FALSE(result.errors.contains(QStringLiteral("GUI"))) << result.errors.toStdString();
    }
    // The default settings put the object folder into the temporary folder.
    EXPECT_TRUE(QFileInfo(env.path(QStringLiteral("tmp/obj"))).isDir());
    // Nothing is saved at exit, and no single-instance lock is taken.
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("bin/kvebizcc.set"))));
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("run/kvebizcc.lock"))));
}

TEST_F(AgentRun, StartingLoadsNoWindowLibraries) {
    // What the dynamic loader maps before main() (the way ldd asks): the windows, Qt Widgets
    // and what it pulls in, come with their module, loaded only when a window may be shown.
    QProcess process;
    QProcessEnvironment pe = processEnvironment();
    pe.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    process.setProcessEnvironment(pe);
    process.start(agent(), {QStringLiteral("/no/such/file")});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString loaded = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(loaded.contains(QStringLiteral("libQt6Core"))) << loaded.toStdString();
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "libQt6Network", "libGL"}) {
        EXPECT_FALSE(loaded.contains(QString::fromLatin1(library))) << library;
    }
}

TEST_F(AgentRun, AnEmptyFirstArgumentTakesTheGuiPath) {
#ifdef KVEBIZ_HAVE_UI
    const QString guiPath = QStringLiteral("GUI mode needs a desktop session");
#else
    const QString guiPath = QStringLiteral("this build has no GUI mode");
#endif
    for (const QStringList& arguments : {QStringList{}, QStringList{QString()}}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.errors.contains(guiPath)) << result.errors.toStdString();
    }
}

// An X display on a loopback port nobody listens on: a forwarded display whose connection is
// gone. Qt would end the process inside its platform plugin.
QString unreachableDisplay() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port - 6000);
}

TEST_F(AgentRun, ADisplayThatCannotBeReachedEndsNormally) {
    const QString display = unreachableDisplay();
    const Result proxy = run({QStringLiteral("/no/such/file")}, {}, display);
    EXPECT_EQ(proxy.status, QProcess::NormalExit);
    EXPECT_EQ(proxy.exitCode, 0);
    EXPECT_TRUE(proxy.errors.contains(QStringLiteral("/no/such/file")))
        << "the request is still carried out: " << proxy.errors.toStdString();

    const Result gui = run({}, {}, display);
    EXPECT_EQ(gui.status, QProcess::NormalExit);
    EXPECT_EQ(gui.exitCode, 0);
#ifdef KVEBIZ_HAVE_UI
    EXPECT_TRUE(gui.errors.contains(QStringLiteral("cannot be reached")))
        << gui.errors.toStdString();
#endif
}

#ifdef KVEBIZ_HAVE_UI

TEST_F(AgentRun, GuiModeHoldsTheInstanceUntilTerminatedAndProxyModeIsNotRefused) {
    QProcess gui;
    gui.setProcessEnvironment(processEnvironment(QStringLiteral("offscreen")));
    gui.start(agent(), {QString()});
    const QString lock = env.path(QStringLiteral("run/kvebizcc.lock"));
    const QString socket = env.path(QStringLiteral("run/kvebizcc.instance"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60000))
        << gui.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_EQ(gui.state(), QProcess::Running);

    const Result proxy = run({QStringLiteral("/no/such/file")}, QStringLiteral("offscreen"));
    EXPECT_EQ(proxy.exitCode, 0);
    EXPECT_FALSE(proxy.errors.contains(QStringLiteral("Another instance")))
        << proxy.errors.toStdString();

    gui.terminate(); // SIGTERM, as a session logout sends it
    ASSERT_TRUE(gui.waitForFinished(60000));
    EXPECT_EQ(gui.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gui.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock)) << "the instance lock is released on exit";
}
#endif

} // namespace
} // namespace kv

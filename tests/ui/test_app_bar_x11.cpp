// The application bar on a real X server (Xvfb) under an EWMH window manager (openbox): the
// docked bar's strut shrinks the work area other programs see, and floating gives it back.
#include "support/TestEnvironment.h"
#include "ui/appbar/AppBarForm.h"
#include "ui/appbar/X11AppBarShell.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The X server and window manager this test starts, and why they are missing if they are.
struct XSession {
    // Zero means not started. stopSession() skips a pid of zero or below, which also covers the -1
    // that spawn() returns when fork() fails.
    pid_t server = 0;
    pid_t manager = 0;
    bool up = false;
    // Shown as the reason for the skip when up is false.
    std::string why;
};
// Written by startSession() before the first test and read by the fixture's SetUp() and by
// stopSession(), so one server and one manager serve the whole run.
XSession g_session;

// Starts program as a child with its output thrown away and returns its pid at once, without
// waiting for it. execv() does no PATH search, so program has to be a full path such as
// findExecutable() gives. Other open descriptors pass to the child, which the pipe to Xvfb depends
// on.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv() finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv() failed. _exit() ends the child without running the exit
        // handlers or flushing the buffers it copied from the parent, and keeps it from carrying
        // on as a second test program.
        _exit(127);
    }
    return pid;
}

// Runs a program to its end and returns what it printed.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Works without a running event loop, so startSession() can use it before QApplication exists.
    // A program that cannot start yields an empty string, which the callers read as "no answer
    // yet".
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// An EWMH manager puts the id of its check window on the root window. Without the property xprop
// prints no "window id", and the answer is false.
bool managerRunning() {
    return output(QStringLiteral("xprop"),
                  {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QLatin1String("window id"));
}

void startSession() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty()) {
        g_session.why = "Xvfb, openbox or xprop is not installed";
        return;
    }
    // The server picks a free display and writes its number into the pipe.
    int fds[2];
    // Made with plain pipe(), so the write end stays open across execv() and Xvfb can be told its
    // number.
    if (pipe(fds) != 0) {
        g_session.why = "no pipe";
        return;
    }
    g_session.server = spawn(xvfb.toStdString(), {"-displayfd", std::to_string(fds[1]), "-screen",
                                                  "0", "1024x768x24", "-nolisten", "tcp"});
    // The parent's copy must go: while it is open, read() would see no end of file if Xvfb died,
    // and the loop below would sit out its full timeout.
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    // Ends at the newline, at end of file, or after 20 seconds without a byte. If the server
    // writes "99" and a newline, number is "99" and DISPLAY becomes ":99".
    while (poll(&wait, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        g_session.why = "Xvfb did not start";
        return;
    }
    // Has to come before openbox, xprop and QApplication start, since they take the display from
    // the environment.
    setenv("DISPLAY", (':' + number).c_str(), 1);
    g_session.manager = spawn(openbox.toStdString(), {});
    // Up to 200 rounds with 100 ms between them, so at least 20 seconds are allowed before giving
    // up.
    for (int i = 0; i < 200 && !managerRunning(); ++i) {
        usleep(100 * 1000);
    }
    g_session.up = managerRunning();
    if (!g_session.up) {
        g_session.why = "openbox did not start";
    }
}

// The manager goes first because it is a client of the server. waitpid() collects each child so
// none is left as a zombie. The pid check matters: kill() with 0 or -1 would signal whole groups
// of processes.
void stopSession() {
    for (const pid_t pid : {g_session.manager, g_session.server}) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
}

// The work area the window manager publishes (the first desktop's), as another program sees it.
QRect workArea() {
    const QString text =
        output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    // xprop prints a line like "_NET_WORKAREA(CARDINAL) = 0, 32, 1024, 736", with four more
    // numbers for each further desktop, so the first four are the first desktop's x, y, width and
    // height. If the property is missing, the list is too short and the null rectangle matches no
    // expected area.
    const QStringList numbers = text.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    if (numbers.size() < 4) {
        return {};
    }
    return {numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt(),
            numbers[2].trimmed().toInt(), numbers[3].trimmed().toInt()};
}

// Returns all the text after the equals sign, so comparing it with one type name also checks that
// the window lists no second type.
QString windowType(const QWidget& window) {
    return output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                            QStringLiteral("_NET_WM_WINDOW_TYPE")})
        .section(u'=', 1)
        .trimmed();
}

// Where the window manager put the top-left corner of the window's frame.
QPoint frameTopLeft(const QWidget& window) {
    const QString id = QString::number(window.winId());
    const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    // Takes the number between a label and the end of its line, or 0 if the label is not there.
    const auto field = [&](const char* name) {
        const qsizetype at = info.indexOf(QLatin1String(name));
        return at < 0
                   ? 0
                   : info.mid(at + qsizetype(qstrlen(name))).section(u'\n', 0, 0).trimmed().toInt();
    };
    // The extents come in the order left, right, top, bottom, hence the indexes 0 and 2 below.
    // With a client area at (351, 32) and extents 1, 1, 22, 5, the frame's corner is (350, 10).
    const QStringList extents =
        output(QStringLiteral("xprop"),
               {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")})
            .section(u'=', 1)
            .split(u',', Qt::SkipEmptyParts);
    if (extents.size() < 4) {
        // No extents yet; the caller polls, so this answer only makes it ask again.
        return {-1, -1};
    }
    return {field("Absolute upper-left X:") - extents[0].trimmed().toInt(),
            field("Absolute upper-left Y:") - extents[2].trimmed().toInt()};
}

class X11AppBarTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, so a machine without the X programs reports
    // skips and not failures.
    void SetUp() override {
        if (!g_session.up) {
            GTEST_SKIP() << g_session.why;
        }
        shell = kv::createAppBarShell();
        ASSERT_TRUE(dynamic_cast<kv::X11AppBarShell*>(shell.get()));
    }
    // Makes a bar that can be tested unattended: settings go to a file of the test environment,
    // there is no slide animation to wait for, and information boxes are swallowed instead of
    // blocking. Bars made in one test share the fixture's shell.
    std::unique_ptr<kv::TAppBarForm> makeBar() {
        auto bar = std::make_unique<kv::TAppBarForm>(shell);
        bar->setSettingsLocation(
            {kv::RegistryStore(env.path(QStringLiteral("registry.conf"))), QStringLiteral("k")});
        bar->setSlideEffect(false);
        bar->setInformationBox([](QWidget*, const QString&) {});
        bar->show();
        return bar;
    }

    // Declared before shell, so it is destroyed after it.
    kv::test::TestEnvironment env;
    std::shared_ptr<kv::IAppBarShell> shell;
};

TEST_F(X11AppBarTest, ADockedBarShrinksTheWorkAreaAndFloatingRestoresIt) {
    ASSERT_EQ(workArea(), QRect(0, 0, 1024, 768));
    auto bar = makeBar();
    // The manager is another process and answers in its own time, so the area is polled while
    // events are handled. A bar 32 pixels high leaves y = 32 and a height of 768 - 32 = 736.
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 32, 1024, 736); }))
        << "work area " << workArea().y() << " " << workArea().height();
    EXPECT_EQ(windowType(*bar), QStringLiteral("_NET_WM_WINDOW_TYPE_DOCK"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->geometry() == QRect(0, 0, 1024, 32); }));
    // A maximised window keeps off the strip.
    QWidget other;
    other.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // QRect::bottom() is the last row inside: 32 + 736 - 1 = 767.
        return other.frameGeometry().top() == 32 && other.frameGeometry().bottom() == 767;
    })) << other.frameGeometry().top()
        << " " << other.frameGeometry().bottom();
    bar->screen()->grabWindow(0).save(QStringLiteral("app_bar_x11_docked.png"));
    other.close();

    // Set before the edge changes, so the place is known when the bar starts to float.
    bar->setFloatRect({200, 200, 500, 240});
    bar->SetEdge(kv::abeFloat);
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 0, 1024, 768); }));
    EXPECT_EQ(windowType(*bar), QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL"));
    EXPECT_TRUE(bar->isVisible());

    bar->SetEdge(kv::abeLeft);
    // Now the strip is at the left: x = 32 and a width of 1024 - 32 = 992, with the full height
    // back.
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(32, 0, 992, 768); }))
        << "work area " << workArea().x() << " " << workArea().width();
    EXPECT_EQ(windowType(*bar), QStringLiteral("_NET_WM_WINDOW_TYPE_DOCK"));
}

TEST_F(X11AppBarTest, ASecondBarDocksBesideTheFirstAndAutoHideReservesNothing) {
    auto left = makeBar();
    left->SetEdge(kv::abeLeft);
    ASSERT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(32, 0, 992, 768); }));
    auto top = makeBar();
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(32, 32, 992, 736); }));
    // The second bar starts where the first one's strip ends, at x = 32, and is 992 wide.
    EXPECT_TRUE(QTest::qWaitFor([&] { return top->geometry() == QRect(32, 0, 992, 32); }))
        << top->geometry().x() << ", " << top->geometry().y();

    top->setAutoHide(true);
    top->Redock();
    // Only the left bar's strip is still reserved.
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(32, 0, 992, 768); }));
    // Slid out, a sliver of two pixels left on the screen; touched, it slides back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return top->geometry() == QRect(0, -30, 1024, 32); }))
        << top->geometry().x() << ", " << top->geometry().y();
    // Stands in for the touch of the pointer; the bar moves from y = -30 to 0.
    top->ShowAutoHideBar(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return top->geometry() == QRect(0, 0, 1024, 32); }));
    // Destroying the left bar returns its strip. The auto-hide bar is still alive, so the full
    // area also shows that it reserves nothing.
    left.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 0, 1024, 768); }));
}

// Runs xdotool with arguments while the application keeps handling its events.
bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // A blocking wait, as in output(), would leave the mouse events unhandled while xdotool runs.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        return false;
    }
    QTest::qWait(100); // the events it made reach the application
    return process.exitCode() == 0;
}

TEST_F(X11AppBarTest, TheMouseDragsTheBarToAnEdgeAndCtrlFloatsIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    auto bar = makeBar();
    ASSERT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 32, 1024, 736); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isActiveWindow() || bar->isVisible(); }));
    QTest::qWait(200);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("15"),
                         QStringLiteral("mousedown"), QStringLiteral("1")}));
    // Several steps give the drag a series of move events; the last is 4 pixels from the right
    // edge.
    for (const QString& x :
         {QStringLiteral("700"), QStringLiteral("900"), QStringLiteral("1020")}) {
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), x, QStringLiteral("400")}));
    }
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 0, 992, 768); }))
        << "work area " << workArea().x() << " " << workArea().width();
    EXPECT_EQ(bar->GetEdge(), kv::abeRight);

    bar->setFloatRect({0, 0, 300, 40});
    // x = 1010 lies in the right strip, which runs from 992 to 1023.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("1010"), QStringLiteral("400"),
                         QStringLiteral("mousedown"), QStringLiteral("1"),
                         QStringLiteral("keydown"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(
        xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("20")}));
    ASSERT_TRUE(
        xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("10")}));
    // The button goes up before the key, so Ctrl is still held at the drop.
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"),
                         QStringLiteral("ctrl")}));
    EXPECT_TRUE(QTest::qWaitFor([] { return workArea() == QRect(0, 0, 1024, 768); }));
    EXPECT_EQ(bar->GetEdge(), kv::abeFloat) << "near the top, but Ctrl floats it";
    EXPECT_EQ(windowType(*bar), QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL"));
    // The cursor was let go at (500, 10) and the bar is 300 wide: 500 - 300 / 2 = 350.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameTopLeft(*bar) == QPoint(350, 10); }))
        << "its frame's corner under the cursor: " << frameTopLeft(*bar).x() << ", "
        << frameTopLeft(*bar).y();
    const QString actions =
        output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(bar->winId()),
                                         QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    EXPECT_TRUE(actions.contains(QLatin1String("_NET_WM_ACTION_MOVE"))) << actions.toStdString();
    // A look at the desktop, kept beside the test.
    QTest::qWait(300);
    bar->screen()->grabWindow(0).save(QStringLiteral("app_bar_x11_floating.png"));
}

} // namespace

// Qt's X11 platform talks to the session bus through libdbus, which keeps a buffer for the
// life of the process; it is not this program's to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this function by its name, hence the C linkage.
    return "leak:libdbus-1.so\n";
}

int main(int argc, char* argv[]) {
    // QApplication picks its platform and display when it is constructed, so the session and both
    // variables must be ready first.
    startSession();
    // Without a session the offscreen platform lets the program run far enough to report the
    // skips.
    qputenv("QT_QPA_PLATFORM", g_session.up ? "xcb" : "offscreen");
    int result = 0;
    {
        // The inner block destroys the application, and with it the X connection, while the server
        // is still running.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    stopSession();
    return result;
}

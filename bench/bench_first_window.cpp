// Time from starting a program to the first top-level window it shows, on the X server of
// $DISPLAY: the start is the fork, the end the first MapNotify of a child of the root window
// (with a window manager, the frame it maps for the program's window). Prints the time in
// milliseconds, then ends the program (SIGTERM, SIGKILL after two seconds).
//
//   bench_first_window PROGRAM [ARGUMENTS...]
// Exit status: 0 with the figure, 1 when no window came within 30 seconds or the program ended.
#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void endProgram(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_first_window PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ConnectionNumber(display));
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }

    const Clock::time_point deadline = start + std::chrono::seconds(30);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::printf("%.2f\n", ms);
                endProgram(pid);
                return 0;
            }
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended without a window\n", argv[1]);
            return 1;
        }
        ::poll(&fd, 1, 50);
    }
    std::fprintf(stderr, "%s showed no window within 30 seconds\n", argv[1]);
    endProgram(pid);
    return 1;
}

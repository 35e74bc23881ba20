// Linked into the test programs of a ThreadSanitizer build only.
//
// QProcess starts programs with clone(CLONE_VM | CLONE_VFORK): the child runs in the test's own
// memory with the main thread's thread-local state, so every call of the child that the
// sanitizer intercepts (close, sigaction, execve) is booked against the main thread. From then
// on the sanitizer misses the main thread's locks and reports races on data that is only ever
// touched under a lock. Such a clone becomes a fork here, which the sanitizer understands; the
// child function, the exit signal and the process descriptor stay as asked.
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    auto* const parentTid = va_arg(more, pid_t*);
    void* const tls = va_arg(more, void*);
    auto* const childTid = va_arg(more, pid_t*);
    va_end(more);

    constexpr int vforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & vforkLike) == vforkLike && (flags & ~(vforkLike | CLONE_PIDFD | CSIGNAL)) == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(fn(arg));
        }
        if (pid > 0 && (flags & CLONE_PIDFD) != 0) {
            *parentTid = static_cast<pid_t>(::syscall(SYS_pidfd_open, pid, 0U));
        }
        return pid;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}

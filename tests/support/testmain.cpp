// Test entry shared by every test program: a Qt application object exists for the whole run so
// that timers, queued calls and (on the offscreen platform) widgets work inside tests.
#include <QCoreApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

// Thread sanitizer builds only. QProcess starts programs with clone(CLONE_VM | CLONE_VFORK): the
// child runs in the parent's memory until it executes the program. The sanitizer's clone
// interceptor runs its after-fork bookkeeping in that child, so it lands in the parent: the
// starting thread then ignores synchronisation (every later hand-over looks like a race) and the
// next thread start is refused as one "after multi-threaded fork". Such a start is made a plain
// fork here, which the sanitizer handles as it should; QProcess gets the same child and, when it
// asked for one, a process descriptor for it.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid > 0 && (flags & CLONE_PIDFD)) {
            const int descriptor = int(syscall(SYS_pidfd_open, pid, 0));
            if (descriptor < 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return -1;
            }
            *reinterpret_cast<int*>(parentTid) = descriptor;
        }
        return pid;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

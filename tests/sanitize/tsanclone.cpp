// Linked into every test program of a thread-sanitizer build (see tests/CMakeLists.txt), whatever
// entry the program has: the shared one or a folder's own with a QApplication.
//
// QProcess starts programs with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory until it executes the program. The sanitizer's clone interceptor runs its after-fork
// bookkeeping in that child, so it lands in the parent: the starting thread then ignores
// synchronisation (every later hand-over looks like a race, even under one mutex) and the next
// thread start is refused as one "after multi-threaded fork". Such a start is made a plain fork
// here, which the sanitizer handles as it should; QProcess gets the same child and, when it
// asked for one, a process descriptor for it.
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

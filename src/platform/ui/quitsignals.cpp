#include "platform/ui/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The signal handler may only write to a pipe; the main thread reads it through a notifier.
int quitPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

#if defined(__SANITIZE_THREAD__)
// Thread sanitizer builds only. The sanitizer runs a signal handler on the thread the kernel
// picked only when that thread is inside a call the sanitizer knows to block; otherwise it keeps
// the signal until the thread next enters the sanitizer's run time. A thread of a library that
// waits on a futex of its own (Qt's proxy-lookup and pool threads) may wait for ever, and the
// signal with it. So these signals are blocked on the main thread before any other thread
// exists, every thread started during start-up inherits that, and QuitOnTerminationSignals
// unblocks them on the main thread alone, which waits in its event loop's poll.
const bool quitSignalsHeldUntilInstalled = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : QuitSignals)
        sigaddset(&set, signal);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();
#endif

} // namespace

void QuitOnTerminationSignals() {
    if (quitPipe[0] >= 0 || ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : QuitSignals)
        sigaction(signal, &action, nullptr);
#if defined(__SANITIZE_THREAD__)
    if (quitSignalsHeldUntilInstalled) {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : QuitSignals)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
#endif
}

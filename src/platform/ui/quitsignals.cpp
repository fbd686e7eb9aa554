#include "platform/ui/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

std::atomic<bool> terminationRequested{false};

// Ends every event loop of the main thread, nested modal ones included, and every loop started
// later (QCoreApplication::quit would only ask the windows to close, and does nothing before the
// main loop runs, while the start-up's dialogs are open).
void EndRun() {
    terminationRequested = true;
    QCoreApplication::exit(0);
}

// The signal handler may only write to a pipe; the main thread reads it through a notifier.
int quitPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t QuitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : QuitSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void HoldTerminationSignals() {
    const sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchHeldTerminationSignals() {
    static int fd = -1;
    if (fd >= 0)
        return;
    const sigset_t set = QuitSignalSet();
    fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        signalfd_siginfo info;
        bool taken = false;
        while (::read(fd, &info, sizeof info) == ssize_t(sizeof info))
            taken = true;
        if (taken)
            EndRun();
    });
}

bool TerminationRequested() {
    return terminationRequested;
}

void QuitOnTerminationSignals() {
    if (quitPipe[0] >= 0 || ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        EndRun();
    });
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : QuitSignals)
        sigaction(signal, &action, nullptr);
    // Only the main thread takes them: a thread sanitizer build, for one, runs a handler only
    // when the receiving thread enters its run time, which a library thread waiting on a futex
    // of its own may never do.
    const sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

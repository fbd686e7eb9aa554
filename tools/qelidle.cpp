// qelidle PID [IDLE_MS] [TIMEOUT_MS]
// Waits until process PID has nothing left to do: its CPU clock (every thread, ended ones too,
// to the nanosecond), read every 2 ms, has moved less than 1 ms in IDLE_MS (default 1000)
// milliseconds; a listener that wakes once a second to look at its flag is at rest. Then prints
// "busy_until_ms=<n> cpu_us=<n> faults=<n>": the time from QEL_START_NS (nanoseconds since the
// epoch, as `date +%s%N` gives it) to the last moment the process ran before that rest, the CPU
// microseconds it had used by then and its minor page faults. A timer that wakes the program
// again after the first paint keeps it busy: IDLE_MS must be longer than the longest timer of
// the start. QEL_IDLE_STEPS=1 also prints every step of the CPU clock to stderr ("<ms> +<us>").
// Exit status 1 when the process ended or did not come to rest within TIMEOUT_MS (20000).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace {

long long Nanoseconds(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The minor page faults of the whole process (/proc/PID/stat, the 10th field after the
// command name, which is in parentheses and may hold blanks).
long long MinorFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::string rest = stat.substr(close + 2);
    for (int field = 0; field < 7; ++field) {
        const std::string::size_type blank = rest.find(' ');
        if (blank == std::string::npos)
            return -1;
        rest.erase(0, blank + 1);
    }
    return std::atoll(rest.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qelidle PID [IDLE_MS] [TIMEOUT_MS]\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    const long long idleNs = (argc > 2 ? std::atoll(argv[2]) : 1000) * 1000000LL;
    const long long timeoutNs = (argc > 3 ? std::atoll(argv[3]) : 20000) * 1000000LL;
    const char* startText = std::getenv("QEL_START_NS");
    const char* stepsText = std::getenv("QEL_IDLE_STEPS");
    const bool steps = stepsText && std::string(stepsText) == "1";

    // The process's CPU-time clock: the sum of all its threads, those already ended too.
    clockid_t cpuClock;
    if (pid <= 0 || clock_getcpuclockid(pid, &cpuClock) != 0) {
        std::fprintf(stderr, "qelidle: no process %s\n", argv[1]);
        return 1;
    }
    const long long begin = Nanoseconds(CLOCK_REALTIME);
    const long long start = startText ? std::atoll(startText) : begin;
    constexpr long long kRestNs = 1000000;
    // The readings of the last IDLE_MS, oldest first, and when the clock last moved before them.
    struct Reading {
        long long wall;
        long long cpu;
    };
    std::deque<Reading> window{{begin, Nanoseconds(cpuClock)}};
    long long lastStep = begin;
    const timespec pause{0, 2000000};
    for (;;) {
        nanosleep(&pause, nullptr);
        const long long now = Nanoseconds(CLOCK_REALTIME);
        const long long cpu = Nanoseconds(cpuClock);
        if (cpu < 0) {
            std::fprintf(stderr, "qelidle: process %d ended\n", static_cast<int>(pid));
            return 1;
        }
        if (steps && cpu != window.back().cpu)
            std::fprintf(stderr, "%lld +%lld\n", (now - start) / 1000000,
                         (cpu - window.back().cpu) / 1000);
        window.push_back({now, cpu});
        while (window.size() > 2 && now - window[1].wall >= idleNs) {
            if (window[1].cpu != window[0].cpu)
                lastStep = window[1].wall;
            window.pop_front();
        }
        if (now - window.front().wall >= idleNs && cpu - window.front().cpu < kRestNs)
            break;
        if (now - begin > timeoutNs) {
            std::fprintf(stderr, "qelidle: process %d still busy\n", static_cast<int>(pid));
            return 1;
        }
    }
    std::printf("busy_until_ms=%lld cpu_us=%lld faults=%lld\n", (lastStep - start) / 1000000,
                window.front().cpu / 1000, MinorFaults(pid));
    return 0;
}

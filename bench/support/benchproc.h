// What the benchmarks that run each side in a process of its own measure of a process: its CPU
// time, its peak resident memory, the machine's load; the median of a series; and starting this
// program again as such a process. Bench-only.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Seconds of the process's CPU time (every thread's) so far.
inline double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A size line of /proc/self/status ("VmHWM:", the peak resident memory of the process; "VmRSS:",
// the resident memory now), in bytes.
inline std::int64_t StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            std::int64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// The first fields of /proc/loadavg: the machine's load while the rounds ran.
inline std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

// Starts this program again with `arguments` (already quoted for the shell), its output to be
// read from the answer (pclose it); null when it could not start.
inline FILE* StartSelf(const std::string& arguments) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return nullptr;
    self[n] = 0;
    return popen((std::string("'") + self + "' " + arguments).c_str(), "r");
}

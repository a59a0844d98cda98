// What the benchmark's helpers share: a monotonic clock, pinning to one
// CPU, and reading a count from the command line.
#ifndef FERRY_BENCH_UTIL_H
#define FERRY_BENCH_UTIL_H

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Exit statuses of a helper, which bench/ferrybench reads from here: a
// call failed, the command line was wrong, this machine cannot measure it.
constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_unavailable = 3;

// ns on the monotonic clock.  It is always there on Linux; a failure is a
// broken system, and no time at all is better than a wrong one.
inline double now_ns()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        perror("clock_gettime");
        exit(status_failed);
    }
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Pins the calling thread (pid 0 is the caller) to cpu.
inline bool pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// A positive count or size; 0 when the text is not one.
inline long positive(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v <= 0)
        return 0;
    return v;
}

#endif

// Times how far apart two CPUs are: two threads, one pinned to each, hand
// one cache line back and forth, and the first times the round trips.  On
// a virtual machine the host may move this distance while the guest sees
// one cache for all its CPUs, and a pipe's cost follows it.
//   ferry_pingpong CPU CPU [CPU...]
// For every pair of the CPUs given, in order ((c0, c1), (c0, c2), ...,
// (c1, c2), ...), prints "A B NS": ns per round trip, the median of a few
// timings of many round trips each, so that a preemption spoils one timing
// and not the figure.
// Exit status 3: a CPU given is one that this process cannot move to
// (offline, or outside its cpuset).
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "util.h"

namespace {

constexpr long warm_trips = 100;
constexpr long trips_a_timing = 100;
constexpr int timings = 7;

// The line the two threads share, alone on its cache line so that nothing
// else rides with it.
struct alignas(64) Line {
    std::atomic<long> value{0};
};

// Set by the echo when it could not pin itself; on a line of its own, so
// that the timer's look at it stays in its own cache.
struct alignas(64) Flag {
    std::atomic<bool> up{false};
};

// The timer's word for the echo to stop.
constexpr long echo_stop = -1;

// The second thread: answers every odd value with the next even one.
void echo(Line& line, Flag& failed, int cpu)
{
    if (!pin(cpu)) {
        failed.up.store(true, std::memory_order_release);
        return;
    }
    for (;;) {
        long v = line.value.load(std::memory_order_acquire);
        if (v == echo_stop)
            return;
        if (v > 0 && v % 2 == 1)
            line.value.store(v + 1, std::memory_order_release);
    }
}

// Makes trips round trips from sent; false when the echo failed.
bool bounce(Line& line, const Flag& failed, long& sent, long trips)
{
    for (long i = 0; i < trips; i++) {
        line.value.store(++sent, std::memory_order_release);
        while (line.value.load(std::memory_order_acquire) != sent + 1)
            if (failed.up.load(std::memory_order_acquire))
                return false;
        ++sent;
    }
    return true;
}

// ns per round trip between a and b, the caller timing on a; negative
// when one of them cannot be run on.
double round_trip(int a, int b)
{
    Line line;
    Flag failed;
    long sent = 0;
    // The echo is started from b, so that it begins there: begun on a, it
    // would wait for the timer, spinning there, to use up its time slice.
    if (!pin(b))
        return -1;
    std::thread other(echo, std::ref(line), std::ref(failed), b);
    std::vector<double> got;
    bool ok = pin(a) && bounce(line, failed, sent, warm_trips);
    for (int t = 0; ok && t < timings; t++) {
        double t0 = now_ns();
        ok = bounce(line, failed, sent, trips_a_timing);
        got.push_back((now_ns() - t0) / static_cast<double>(trips_a_timing));
    }
    line.value.store(echo_stop, std::memory_order_release);
    other.join();
    if (!ok)
        return -1;
    std::nth_element(got.begin(), got.begin() + timings / 2, got.end());
    return got[timings / 2];
}

// A CPU number; -1 when the text is not one.
int cpu_number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v >= CPU_SETSIZE)
        return -1;
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<int> cpus;
    for (int i = 1; i < argc; i++)
        cpus.push_back(cpu_number(argv[i]));
    std::vector<int> sorted = cpus;
    std::sort(sorted.begin(), sorted.end());
    // Both threads on one CPU would take turns at the scheduler's pace.
    if (cpus.size() < 2 || sorted.front() < 0 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        (void)fprintf(stderr, "usage: %s CPU CPU [CPU...] (different CPUs)\n", argv[0]);
        return status_usage;
    }
    for (size_t i = 0; i < cpus.size(); i++) {
        for (size_t j = i + 1; j < cpus.size(); j++) {
            double ns = round_trip(cpus[i], cpus[j]);
            if (ns < 0) {
                (void)fprintf(stderr, "%s: cannot run on CPUs %d and %d\n", argv[0], cpus[i], cpus[j]);
                return status_unavailable;
            }
            if (printf("%d %d %.1f\n", cpus[i], cpus[j], ns) < 0)
                return status_failed;
        }
    }
    return fflush(stdout) == 0 ? 0 : status_failed;
}

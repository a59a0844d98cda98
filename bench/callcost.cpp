// Measures what one system call costs on this machine, in nanoseconds per
// call (one try: CALLS calls in a row, timed as a whole):
//   ferry_callcost read FILE SIZE CALLS     reads of SIZE bytes streaming through FILE
//   ferry_callcost write SINK SIZE CALLS    writes of SIZE bytes; SINK is null (/dev/null),
//                                           pipe-one-cpu or pipe-two-cpus (a child drains the
//                                           pipe, pinned to the writer's CPU or to another one)
//   ferry_callcost getppid CALLS            an empty system call, through syscall(2)
//   ferry_callcost clock_gettime CALLS      the vDSO clock, which enters no kernel
// Exit status 3: this machine cannot do that measurement (one CPU only).
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_unavailable = 3;

double now_ns()
{
    timespec ts{};
    // The monotonic clock is always there on Linux; a failure is a broken
    // system, and no time at all is better than a wrong one.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        perror("clock_gettime");
        exit(status_failed);
    }
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

int failed(const char* call)
{
    perror(call);
    return status_failed;
}

int report(double t0, double t1, long calls)
{
    return printf("%.2f\n", (t1 - t0) / static_cast<double>(calls)) > 0 ? 0 : status_failed;
}

// A positive count or size; 0 when the text is not one.
long positive(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v <= 0)
        return 0;
    return v;
}

// Each read takes the next SIZE bytes, as a copy does; at the end of the
// file it starts again, which a file much larger than SIZE keeps rare.
int time_reads(const char* path, size_t size, long calls)
{
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failed("open");
    std::vector<char> buf(size);
    double t0 = now_ns();
    for (long i = 0; i < calls; i++) {
        ssize_t n = read(in, buf.data(), size);
        if (n < 0)
            return failed("read");
        if (static_cast<size_t>(n) < size && lseek(in, 0, SEEK_SET) != 0)
            return failed("lseek");
    }
    return report(t0, now_ns(), calls);
}

// The first two CPUs this process may run on; -1 where there is none.
void two_cpus(int& first, int& second)
{
    first = second = -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; cpu++) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        if (first < 0)
            first = cpu;
        else
            second = cpu;
    }
}

bool pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Starts a child that reads the pipe until it is closed; returns the
// pipe's write end, or -1.
int start_reader(int reader_cpu, pid_t& reader)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    reader = fork();
    if (reader < 0)
        return -1;
    if (reader == 0) {
        close(p[1]);
        if (!pin(reader_cpu))
            _exit(status_failed);
        static char sink[1 << 17];
        while (read(p[0], sink, sizeof sink) > 0) {
        }
        _exit(0);
    }
    close(p[0]);
    return p[1];
}

int time_writes(const char* sink, size_t size, long calls)
{
    int out = -1;
    pid_t reader = -1;
    if (strcmp(sink, "null") == 0) {
        out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0)
            return failed("open");
    } else {
        bool one_cpu = strcmp(sink, "pipe-one-cpu") == 0;
        if (!one_cpu && strcmp(sink, "pipe-two-cpus") != 0)
            return status_usage;
        int first = -1;
        int second = -1;
        two_cpus(first, second);
        if (first < 0 || (!one_cpu && second < 0))
            return status_unavailable;
        if (!pin(first))
            return failed("sched_setaffinity");
        out = start_reader(one_cpu ? first : second, reader);
        if (out < 0)
            return failed("pipe");
    }
    std::vector<char> buf(size, 'x');
    double t0 = now_ns();
    for (long i = 0; i < calls; i++) {
        // A pipe may take less than asked; the rest goes in the next call.
        for (size_t put = 0; put < size;) {
            ssize_t n = write(out, buf.data() + put, size - put);
            if (n <= 0)
                return failed("write");
            put += static_cast<size_t>(n);
        }
    }
    double t1 = now_ns();
    close(out);
    if (reader > 0 && waitpid(reader, nullptr, 0) != reader)
        return failed("waitpid");
    return report(t0, t1, calls);
}

int time_getppid(long calls)
{
    double t0 = now_ns();
    for (long i = 0; i < calls; i++)
        syscall(SYS_getppid);
    return report(t0, now_ns(), calls);
}

int time_clock(long calls)
{
    timespec ts{};
    double t0 = now_ns();
    for (long i = 0; i < calls; i++)
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
            return failed("clock_gettime");
    return report(t0, now_ns(), calls);
}

int usage(const char* name)
{
    (void)fprintf(stderr,
                  "usage: %s read FILE SIZE CALLS | write null|pipe-one-cpu|pipe-two-cpus SIZE CALLS"
                  " | getppid CALLS | clock_gettime CALLS\n",
                  name);
    return status_usage;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3) {
        long calls = positive(argv[2]);
        if (calls > 0 && strcmp(argv[1], "getppid") == 0)
            return time_getppid(calls);
        if (calls > 0 && strcmp(argv[1], "clock_gettime") == 0)
            return time_clock(calls);
        return usage(argv[0]);
    }
    if (argc != 5)
        return usage(argv[0]);
    long size = positive(argv[3]);
    long calls = positive(argv[4]);
    if (size <= 0 || calls <= 0)
        return usage(argv[0]);
    if (strcmp(argv[1], "read") == 0)
        return time_reads(argv[2], static_cast<size_t>(size), calls);
    if (strcmp(argv[1], "write") == 0) {
        int status = time_writes(argv[2], static_cast<size_t>(size), calls);
        return status == status_usage ? usage(argv[0]) : status;
    }
    return usage(argv[0]);
}

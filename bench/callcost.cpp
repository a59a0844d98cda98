// Measures what one system call costs on this machine, in nanoseconds per
// call (one try: CALLS calls in a row, timed as a whole, after CALLS / 8
// untimed ones that fault in the buffers and start the reader):
//   ferry_callcost [-b N | -a N] read FILE SIZE CALLS   reads of SIZE bytes streaming through FILE
//   ferry_callcost [-b N | -a N] write SINK SIZE CALLS  writes of SIZE bytes; SINK is null (/dev/null),
//                                                       pipe or tty (a pseudo-terminal; a child drains
//                                                       the pipe or the master at once, pinned to the
//                                                       second allowed CPU, or the first where there is
//                                                       one only), or a folder: a new file in it
//   ferry_callcost getppid CALLS                        an empty system call, through syscall(2)
//   ferry_callcost drain                                reads standard input to its end: a terminal's
//                                                       reader, whose end is EIO
// -b N and -a N time a try of N empty calls just before or just after the
// try, in the same process on the same CPU, and print its ns per call
// first: a reference that went through the same state of the machine.
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util.h"

namespace {

int failed(const char* call)
{
    perror(call);
    return status_failed;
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

// Reads fd until its end; false, with errno set, when a read fails.  A
// pseudo-terminal's master ends in EIO once its last writer has closed.
bool drain(int fd)
{
    static char sink[1 << 17];
    for (;;) {
        ssize_t n = read(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// A new pseudo-terminal with a new pty's settings: its master in ends[0],
// its terminal in ends[1]; false where one cannot be made.
bool open_pty(int ends[2])
{
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0)
        return false;
    const char* name = ptsname(ends[0]);
    ends[1] = name ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    return ends[1] >= 0;
}

// Starts a child that drains a pipe (tty false) or a pseudo-terminal's
// master until the writer closes; returns the end to write, or -1.
int start_reader(bool tty, int reader_cpu, pid_t& reader)
{
    int p[2];
    if (tty ? !open_pty(p) : pipe2(p, O_CLOEXEC) != 0)
        return -1;
    reader = fork();
    if (reader < 0)
        return -1;
    if (reader == 0) {
        close(p[1]);
        if (!pin(reader_cpu) || !drain(p[0]))
            _exit(status_failed);
        _exit(0);
    }
    close(p[0]);
    return p[1];
}

// A new file in folder, unlinked at once so that nothing is left behind.
int new_file(const char* folder)
{
    std::vector<char> name(strlen(folder) + 32);
    (void)snprintf(name.data(), name.size(), "%s/.ferry-callcost-%ld", folder, static_cast<long>(getpid()));
    int fd = open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && unlink(name.data()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One kind of call, ready to be made again and again.
struct Call {
    enum { read_file, write_fd, empty } kind = empty;
    int fd = -1;
    std::vector<char> buf;
    pid_t reader = -1;
};

// Makes one call; false, with errno set, when it fails.
bool once(Call& c)
{
    switch (c.kind) {
    case Call::read_file: {
        // Each read takes the next SIZE bytes, as a copy does; at the end
        // of the file it starts again, which a file much larger than SIZE
        // keeps rare.
        ssize_t n = read(c.fd, c.buf.data(), c.buf.size());
        return n >= 0 && (static_cast<size_t>(n) == c.buf.size() || lseek(c.fd, 0, SEEK_SET) == 0);
    }
    case Call::write_fd:
        // A pipe may take less than asked; the rest goes in the next call.
        for (size_t put = 0; put < c.buf.size();) {
            ssize_t n = write(c.fd, c.buf.data() + put, c.buf.size() - put);
            if (n <= 0)
                return false;
            put += static_cast<size_t>(n);
        }
        return true;
    case Call::empty:
        syscall(SYS_getppid);
        return true;
    }
    return false;
}

// ns per call over calls calls, or a negative number when one failed.
double timed(Call& c, long calls)
{
    double t0 = now_ns();
    for (long i = 0; i < calls; i++)
        if (!once(c))
            return -1;
    return (now_ns() - t0) / static_cast<double>(calls);
}

// Opens what a write goes to; returns 0 or an exit status.
int open_sink(Call& c, const char* sink)
{
    c.kind = Call::write_fd;
    if (strcmp(sink, "null") == 0) {
        c.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return c.fd < 0 ? failed("open") : 0;
    }
    bool tty = strcmp(sink, "tty") == 0;
    if (!tty && strcmp(sink, "pipe") != 0) {
        c.fd = new_file(sink);
        return c.fd < 0 ? failed(sink) : 0;
    }
    int first = -1;
    int second = -1;
    two_cpus(first, second);
    if (first < 0 || !pin(first))
        return failed("sched_setaffinity");
    c.fd = start_reader(tty, second < 0 ? first : second, c.reader);
    return c.fd < 0 ? failed(tty ? "a pseudo-terminal" : "pipe") : 0;
}

int usage(const char* name)
{
    (void)fprintf(stderr,
                  "usage: %s [-b N | -a N] read FILE SIZE CALLS | [-b N | -a N] write "
                  "null|pipe|tty|FOLDER SIZE CALLS | getppid CALLS | drain\n",
                  name);
    return status_usage;
}

// Sets up the call that args (after the options) name; returns 0, or an
// exit status, and the number of calls a try.
int set_up(Call& c, int argc, char* argv[], long& calls)
{
    if (argc == 2 && strcmp(argv[0], "getppid") == 0) {
        c.kind = Call::empty;
        calls = positive(argv[1]);
        return calls > 0 ? 0 : status_usage;
    }
    if (argc != 4)
        return status_usage;
    long size = positive(argv[2]);
    calls = positive(argv[3]);
    if (size <= 0 || calls <= 0)
        return status_usage;
    c.buf.assign(static_cast<size_t>(size), 'x');
    if (strcmp(argv[0], "read") == 0) {
        c.kind = Call::read_file;
        c.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        return c.fd < 0 ? failed("open") : 0;
    }
    if (strcmp(argv[0], "write") == 0)
        return open_sink(c, argv[1]);
    return status_usage;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && strcmp(argv[1], "drain") == 0)
        return drain(0) ? 0 : failed("read");
    long ref_calls = 0;
    bool ref_first = false;
    int at = 1;
    if (argc > 2 && (strcmp(argv[1], "-b") == 0 || strcmp(argv[1], "-a") == 0)) {
        ref_first = argv[1][1] == 'b';
        ref_calls = positive(argv[2]);
        if (ref_calls <= 0)
            return usage(argv[0]);
        at = 3;
    }
    Call c;
    long calls = 0;
    int status = set_up(c, argc - at, argv + at, calls);
    if (status == status_usage || (ref_calls > 0 && c.kind == Call::empty))
        return usage(argv[0]);
    if (status != 0)
        return status;
    // The warm-ups first, so that the two tries follow each other.
    Call ref;
    if (ref_calls > 0 && timed(ref, ref_calls / 8 + 1) < 0)
        return failed("getppid");
    if (timed(c, calls / 8 + 1) < 0)
        return failed(c.kind == Call::read_file ? "read" : "write");
    double ref_ns = ref_first ? timed(ref, ref_calls) : 0;
    double ns = timed(c, calls);
    if (ref_calls > 0 && !ref_first)
        ref_ns = timed(ref, ref_calls);
    if (ns < 0 || ref_ns < 0)
        return failed(ns < 0 ? "the timed call" : "getppid");
    if (c.reader > 0) {
        close(c.fd);
        if (waitpid(c.reader, nullptr, 0) != c.reader)
            return failed("waitpid");
    }
    int printed = ref_calls > 0 ? printf("%.3f %.3f\n", ref_ns, ns) : printf("%.3f\n", ns);
    return printed > 0 ? 0 : status_failed;
}

// Measures what one read or write of a given size costs on this machine, in
// nanoseconds per call:
//   ferry_callcost read FILE SIZE CALLS    reads from FILE, kept in the cache
//   ferry_callcost write null SIZE CALLS   writes to /dev/null
//   ferry_callcost write pipe SIZE CALLS   writes into a pipe that a child drains
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

int usage(const char* name)
{
    fprintf(stderr, "usage: %s read FILE SIZE CALLS | write null|pipe SIZE CALLS\n", name);
    return 2;
}

// Reads SIZE bytes per call; at the end of the file it starts again, so a
// file much larger than SIZE keeps the rewinds rare.
int time_reads(const char* path, size_t size, long calls)
{
    int in = open(path, O_RDONLY);
    if (in < 0)
        return perror("open"), 1;
    std::vector<char> buf(size);
    double t0 = now_ns();
    for (long i = 0; i < calls; i++) {
        ssize_t n = read(in, buf.data(), size);
        if (n < 0)
            return perror("read"), 1;
        if (static_cast<size_t>(n) < size && lseek(in, 0, SEEK_SET) != 0)
            return perror("lseek"), 1;
    }
    printf("%.2f\n", (now_ns() - t0) / static_cast<double>(calls));
    return 0;
}

int time_writes(bool to_pipe, size_t size, long calls)
{
    int out = -1;
    pid_t reader = -1;
    if (to_pipe) {
        int p[2];
        if (pipe(p) != 0)
            return perror("pipe"), 1;
        reader = fork();
        if (reader < 0)
            return perror("fork"), 1;
        if (reader == 0) {
            close(p[1]);
            static char sink[1 << 17];
            while (read(p[0], sink, sizeof sink) > 0) {
            }
            _exit(0);
        }
        close(p[0]);
        out = p[1];
    } else {
        out = open("/dev/null", O_WRONLY);
        if (out < 0)
            return perror("open"), 1;
    }
    std::vector<char> buf(size, 'x');
    double t0 = now_ns();
    for (long i = 0; i < calls; i++) {
        // A pipe may take less than asked; the rest goes in the next call.
        for (size_t put = 0; put < size;) {
            ssize_t n = write(out, buf.data() + put, size - put);
            if (n <= 0)
                return perror("write"), 1;
            put += static_cast<size_t>(n);
        }
    }
    double t1 = now_ns();
    close(out);
    if (reader > 0)
        waitpid(reader, nullptr, 0);
    printf("%.2f\n", (t1 - t0) / static_cast<double>(calls));
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 5)
        return usage(argv[0]);
    long size = atol(argv[3]);
    long calls = atol(argv[4]);
    if (size <= 0 || calls <= 0)
        return usage(argv[0]);
    if (strcmp(argv[1], "read") == 0)
        return time_reads(argv[2], static_cast<size_t>(size), calls);
    if (strcmp(argv[1], "write") == 0 && (strcmp(argv[2], "null") == 0 || strcmp(argv[2], "pipe") == 0))
        return time_writes(strcmp(argv[2], "pipe") == 0, static_cast<size_t>(size), calls);
    return usage(argv[0]);
}

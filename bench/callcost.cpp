// Measures what one one-byte read from a cached file and one one-byte write
// to /dev/null cost on this machine, in nanoseconds per call.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static double now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char* argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s file calls\n", argv[0]);
        return 1;
    }
    long calls = atol(argv[2]);
    int in = open(argv[1], O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || calls <= 0) {
        perror("open");
        return 1;
    }
    char c;
    double t0 = now_ns();
    for (long i = 0; i < calls; i++)
        if (read(in, &c, 1) != 1 && lseek(in, 0, SEEK_SET) != 0)
            return perror("read"), 1;
    double t1 = now_ns();
    for (long i = 0; i < calls; i++)
        if (write(out, &c, 1) != 1)
            return perror("write"), 1;
    double t2 = now_ns();
    printf("%.1f %.1f\n", (t1 - t0) / calls, (t2 - t1) / calls);
    return 0;
}

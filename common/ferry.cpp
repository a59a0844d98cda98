#include "ferry.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Reports the failed call in perror's form and ends the process.
[[noreturn]] void fail(const char* call, int status)
{
    perror(call);
    exit(status);
}

}  // namespace

int ferry_open(int argc, char* argv[], const char* name)
{
    if (argc != 2) {
        // Linux turns an empty argument vector into one empty argument 0.
        const char* shown = argc > 0 && argv[0] && argv[0][0] ? argv[0] : name;
        printf("%s file\n", shown);
        exit(ferry_exit_usage);
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0)
        fail("open", ferry_exit_open);
    return fd;
}

// Makes a read that a signal interrupted again, and returns a failure as
// minus its error number, not in errno: a program that gathers bytes into
// block writes writes them out before it reports the failed read, and that
// write sets errno to EINTR when a signal interrupts it.
ssize_t ferry_read_again_or_minus_errno(ssize_t n, int fd, void* buf, size_t len)
{
    while (n < 0 && errno == EINTR)
        n = read(fd, buf, len);
    return n < 0 ? -errno : n;
}

// Reports the read that failed with minus this error number, and ends the
// process.
void ferry_read_failed(ssize_t n)
{
    errno = static_cast<int>(-n);
    fail("read", ferry_exit_read);
}

void ferry_write_rest(const char* buf, size_t len, ssize_t done)
{
    size_t put = 0;
    for (;;) {
        if (done > 0) {
            put += static_cast<size_t>(done);
        } else if (done == 0) {
            // Taking nothing of a non-empty write would loop for ever.
            errno = EIO;
            fail("write", ferry_exit_write);
        } else if (errno != EINTR) {
            fail("write", ferry_exit_write);
        }
        if (put == len)
            return;
        done = write(STDOUT_FILENO, buf + put, len - put);
    }
}

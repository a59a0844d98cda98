// Front end shared by the ferry copiers: operand check, open, and the
// checked read and write calls of the copy loops.  The loops' counts and
// indexes are signed 32-bit integers (int32_t): one width on every target,
// 32-bit or 64-bit.
#ifndef FERRY_FERRY_H
#define FERRY_FERRY_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

enum : int {
    ferry_exit_usage = 1,
    ferry_exit_open = 2,
    ferry_exit_read = 3,
    ferry_exit_write = 4,
};

// Returns the descriptor of the one operand, opened for reading; prints the
// usage line or the open failure and exits otherwise.  `name` stands in for
// argument 0 when the caller left it out.
int ferry_open(int argc, char* argv[], const char* name);

// The rare paths stay out of line, so that a checked call in a copy loop
// costs a compare and a branch beyond the bare system call.
[[gnu::cold]] ssize_t ferry_read_again_or_minus_errno(ssize_t n, int fd, void* buf, size_t len);
[[noreturn, gnu::cold]] void ferry_read_failed(ssize_t n);
[[gnu::cold]] void ferry_write_rest(const char* buf, size_t len, ssize_t done);

// One read; returns what it delivered, 0 at the end of the input, or minus
// the error number when it failed.  It is repeated when a signal
// interrupted it.  A copy loop ends on a result that is not positive,
// writes out what it still holds, and then passes a negative result to
// ferry_read_failed.
inline ssize_t ferry_read(int fd, void* buf, size_t len)
{
    ssize_t n = read(fd, buf, len);
    if (__builtin_expect(n <= 0, 0))
        n = ferry_read_again_or_minus_errno(n, fd, buf, len);
    return n;
}

// One write to standard output; a short write is completed, a failure ends
// the process.
inline void ferry_write(const void* buf, size_t len)
{
    ssize_t n = write(STDOUT_FILENO, buf, len);
    if (__builtin_expect(n != static_cast<ssize_t>(len), 0))
        ferry_write_rest(static_cast<const char*>(buf), len, n);
}

#endif

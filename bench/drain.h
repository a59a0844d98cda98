// The reading end of a pipe in the benchmark's helpers.
#ifndef FERRY_BENCH_DRAIN_H
#define FERRY_BENCH_DRAIN_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Reads fd until its end.  With spin, fd is made non-blocking and an empty
// pipe is read again at once: the reader never sleeps, so a writer never
// has to wake it and its writes cost what the pipe alone costs.  Returns
// false, with errno set, when a call fails.
inline bool drain(int fd, bool spin)
{
    static char sink[1 << 17];
    if (spin) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            return false;
    }
    for (;;) {
        ssize_t n = read(fd, sink, sizeof sink);
        if (n == 0)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

#endif

// Times a plain copy of memory, the floor under any copy of a file: BLOCKS
// copies of SIZE bytes each, from a source of SIZE x BLOCKS bytes taken
// front to back into one buffer of SIZE bytes, as dd bs=SIZE count=BLOCKS
// reads that many bytes of a cached file into its buffer.  Prints the
// nanoseconds of the copies together; both buffers are page-aligned and
// faulted in before the clock starts.
//   ferry_memcopy SIZE BLOCKS
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util.h"

namespace {

// Called through a pointer the compiler cannot see through, so that no
// copy is dropped or merged with the next one, whatever the optimiser
// knows about memcpy.
void* (*volatile copy)(void*, const void*, size_t) = memcpy;

struct Free {
    void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Free>;

// size bytes on a page boundary, every page written once; empty on failure.
Buffer pages(size_t size)
{
    long page = sysconf(_SC_PAGESIZE);
    void* p = nullptr;
    if (page <= 0 || posix_memalign(&p, static_cast<size_t>(page), size) != 0)
        return Buffer();
    Buffer b(static_cast<unsigned char*>(p));
    for (size_t i = 0; i < size; i++)
        b.get()[i] = static_cast<unsigned char>(i * 131);
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        (void)fputs("usage: ferry_memcopy SIZE BLOCKS\n", stderr);
        return status_usage;
    }
    auto size = static_cast<size_t>(positive(argv[1]));
    auto blocks = static_cast<size_t>(positive(argv[2]));
    if (size == 0 || blocks == 0 || blocks > SIZE_MAX / size) {
        (void)fputs("ferry_memcopy: SIZE and BLOCKS are counts of at least 1 whose product fits in memory\n", stderr);
        return status_usage;
    }
    Buffer source = pages(size * blocks);
    Buffer target = pages(size);
    if (!source || !target) {
        (void)fputs("ferry_memcopy: out of memory\n", stderr);
        return status_failed;
    }
    double start = now_ns();
    const unsigned char* from = source.get();
    for (size_t i = 0; i < blocks; i++, from += size)
        copy(target.get(), from, size);
    double end = now_ns();
    if (printf("%.0f\n", end - start) < 0 || fflush(stdout) != 0) {
        perror("ferry_memcopy: standard output");
        return status_failed;
    }
    return 0;
}

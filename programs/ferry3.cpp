// ferry3: copy a file to standard output, reading one byte at a time and
// writing the bytes out in blocks of 1024.
#include "ferry.h"

#include <cstdint>

namespace {
// The gathered count never exceeds block_size, so 32 bits are ample.
constexpr int32_t read_size = 1;
constexpr int32_t block_size = 1024;
}  // namespace
static_assert(FERRY_READ_SIZE == read_size && FERRY_WRITE_SIZE == block_size,
              "ferry3 disagrees with its row in programs.tsv");

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry3");
    char cell[read_size];
    char block[block_size];
    int32_t count = 0;
    // A read's result stays at its full width: narrowed to 32 bits, it
    // would cost a test of its own on every byte.
    ssize_t n;

    while ((n = ferry_read(fd, cell, read_size)) > 0) {
        block[count++] = cell[0];
        // The block fills once in block_size reads.  Told so, GCC keeps the
        // block's address and write off the path of every byte.
        if (__builtin_expect(count == block_size, 0)) {
            ferry_write(block, block_size);
            count = 0;
        }
    }
    // A failed read ends the copy as the end of the input does: the bytes
    // gathered before it are written first.
    if (count > 0)
        ferry_write(block, static_cast<size_t>(count));
    if (n < 0)
        ferry_read_failed(n);
    return 0;
}

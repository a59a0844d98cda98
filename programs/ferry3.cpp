// ferry3: copy a file to standard output, reading one byte at a time and
// writing the bytes out in blocks of 1024.
#include "ferry.h"

#include <cstdint>

namespace {
// The gathered count is a signed 32-bit integer by design; it never
// exceeds the block size.
constexpr int32_t block_size = 1024;
}  // namespace
static_assert(FERRY_READ_SIZE == 1 && FERRY_WRITE_SIZE == block_size, "ferry3 disagrees with its row in programs.tsv");

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry3");
    char cell;
    char block[block_size];
    int32_t count = 0;

    // A failed read still writes out the bytes gathered before it: only the
    // first `count` bytes of `block`, which are set, ever leave it.
    // cppcheck-suppress uninitvar ; it takes the whole block as read
    while (ferry_read(fd, &cell, 1, block, static_cast<size_t>(count)) > 0) {
        block[count++] = cell;
        if (count == block_size) {
            ferry_write(block, block_size);
            count = 0;
        }
    }
    if (count > 0)
        ferry_write(block, static_cast<size_t>(count));
    return 0;
}

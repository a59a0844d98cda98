// ferry4: copy a file to standard output, reading blocks of up to 4096
// bytes and writing each byte with a write of its own.
#include "ferry.h"

#include <cstdint>

namespace {
// A read returns at most block_size or minus an error number, so its
// result narrows to 32 bits without loss.
constexpr int32_t block_size = 4096;
constexpr int32_t write_size = 1;
}  // namespace
static_assert(FERRY_READ_SIZE == block_size && FERRY_WRITE_SIZE == write_size,
              "ferry4 disagrees with its row in programs.tsv");

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry4");
    char block[block_size];
    int32_t n;

    // Every byte of a block is written before the next read, so a failed
    // read leaves nothing unwritten.
    while ((n = static_cast<int32_t>(ferry_read(fd, block, block_size))) > 0)
        for (int32_t i = 0; i < n; i++)
            ferry_write(&block[i], write_size);
    if (n < 0)
        ferry_read_failed(n);
    return 0;
}

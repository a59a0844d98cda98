// ferry4: copy a file to standard output, reading blocks of up to 4096
// bytes and writing each byte with a write of its own.
#include "ferry.h"

#include <cstdint>

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry4");
    enum : int32_t { block_size = 4096 };
    char block[block_size];
    int32_t n;

    while ((n = static_cast<int32_t>(ferry_read(fd, block, block_size))) > 0)
        for (int32_t i = 0; i < n; i++)
            ferry_write(&block[i], 1);
    return 0;
}

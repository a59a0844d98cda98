// ferry1: copy a file to standard output, one byte per read and per write.
#include "ferry.h"

static_assert(FERRY_READ_SIZE == 1 && FERRY_WRITE_SIZE == 1, "ferry1 disagrees with its row in programs.tsv");

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry1");
    char cell;
    ssize_t n;

    while ((n = ferry_read(fd, &cell, 1)) > 0)
        ferry_write(&cell, 1);
    if (n < 0)
        ferry_read_failed(n);
    return 0;
}

// ferry1: copy a file to standard output, one byte per read and per write.
#include "ferry.h"

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry1");
    char cell;

    while (ferry_read(fd, &cell, 1) > 0)
        ferry_write(&cell, 1);
    return 0;
}

// ferry1: copy a file to standard output, one byte per read and per write.
#include "ferry.h"

namespace {
// Every call moves one byte: each read fetches it, each write passes it on.
constexpr size_t call_size = 1;
}  // namespace
static_assert(FERRY_READ_SIZE == call_size && FERRY_WRITE_SIZE == call_size,
              "ferry1 disagrees with its row in programs.tsv");

int main(int argc, char* argv[])
{
    int fd = ferry_open(argc, argv, "ferry1");
    char cell[call_size];
    ssize_t n;

    while ((n = ferry_read(fd, cell, call_size)) > 0)
        ferry_write(cell, call_size);
    if (n < 0)
        ferry_read_failed(n);
    return 0;
}

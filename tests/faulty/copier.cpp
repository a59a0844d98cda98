// A copier for the suite's own checks, never installed: it reads 4 bytes at
// a time and writes them out gathered in blocks of 6, the rest in a last
// write, and is wrong in the one way that FERRY_FAULT names.  The cases give
// it a small regular file and show that the check meant for its fault
// catches it; with no fault it passes them all.
//   ferry_fault_NAME FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

enum class Fault {
    none,
    stops_early,       // takes a short read for a failure, and ends with status 3
    truncates,         // leaves out the last, partial block
    to_stderr,         // writes the copy to standard error
    other_descriptor,  // reads a duplicate of the input's descriptor
    other_flag,        // opens with O_CLOEXEC as well
    extra_call,        // reads once more after the end of the input
    other_size,        // asks for 6 bytes a read once it has written a block
    opens_twice,       // opens the input, closes it and opens it again
};
constexpr Fault fault = Fault::FERRY_FAULT;

constexpr size_t read_size = 4;
constexpr size_t block_size = 6;
constexpr size_t later_read_size = 6;  // other_size's reads after its first block

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 1;
    int fd = open(argv[1], fault == Fault::other_flag ? O_RDONLY | O_CLOEXEC : O_RDONLY);
    if (fd < 0)
        return 2;
    // The second open gets the same descriptor, so that only the opens
    // tell this copier apart.
    if (fault == Fault::opens_twice) {
        if (close(fd) < 0)
            return 2;
        fd = open(argv[1], O_RDONLY);
        if (fd < 0)
            return 2;
    }
    if (fault == Fault::other_descriptor)
        fd = dup(fd);
    const int out = fault == Fault::to_stderr ? STDERR_FILENO : STDOUT_FILENO;
    char block[block_size + later_read_size];
    size_t count = 0;
    size_t asked = read_size;
    ssize_t n;
    while ((n = read(fd, block + count, asked)) > 0) {
        count += static_cast<size_t>(n);
        if (count >= block_size) {
            if (fault == Fault::other_size)
                asked = later_read_size;
            if (write(out, block, block_size) < 0)
                return 4;
            count -= block_size;
            memmove(block, block + block_size, count);
        }
        if (fault == Fault::stops_early && static_cast<size_t>(n) < asked) {
            if (count > 0 && write(out, block, count) < 0)
                return 4;
            return 3;
        }
    }
    if (n < 0)
        return 3;
    if (fault != Fault::truncates && count > 0 && write(out, block, count) < 0)
        return 4;
    if (fault == Fault::extra_call && read(fd, block, read_size) < 0)
        return 3;
    return 0;
}

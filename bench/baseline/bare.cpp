// The calls of one row of programs.tsv with nothing around them: open the
// file, read FERRY_READ_SIZE bytes at a time, write FERRY_WRITE_SIZE bytes
// at a time (gathering or splitting), the rest in a last write.  No call is
// checked beyond the end of the input, so its instructions per call are the
// floor that the program's checked calls are judged against.
//   ferry_bare_NAME FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t read_size = FERRY_READ_SIZE;
constexpr size_t write_size = FERRY_WRITE_SIZE;
static_assert(read_size > 0 && write_size > 0, "a row's sizes are at least 1");

}  // namespace

// cppcheck-suppress constParameter ; main takes the types that the language gives it
int main(int /*argc*/, char* argv[])
{
    int fd = open(argv[1], O_RDONLY);
    if constexpr (write_size == read_size) {
        char block[read_size];
        ssize_t n;
        while ((n = read(fd, block, read_size)) > 0)
            write(STDOUT_FILENO, block, static_cast<size_t>(n));
    } else if constexpr (write_size > read_size) {
        // Gathers reads straight into the block; what a read brings past a
        // full block moves to its front.
        char block[write_size + read_size];
        size_t count = 0;
        ssize_t n;
        while ((n = read(fd, block + count, read_size)) > 0) {
            count += static_cast<size_t>(n);
            if (count >= write_size) {
                write(STDOUT_FILENO, block, write_size);
                count -= write_size;
                if (count > 0)
                    memmove(block, block + write_size, count);
            }
        }
        if (count > 0)
            write(STDOUT_FILENO, block, count);
    } else {
        char block[read_size];
        ssize_t n;
        while ((n = read(fd, block, read_size)) > 0)
            for (size_t put = 0; put < static_cast<size_t>(n); put += write_size) {
                size_t left = static_cast<size_t>(n) - put;
                write(STDOUT_FILENO, block + put, left < write_size ? left : write_size);
            }
    }
    return 0;
}

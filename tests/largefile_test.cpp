// A file past 4 GiB: opened, and its first bytes copied, by 32-bit
// programs too.  The copy goes into a FIFO whose reader takes the first
// bytes and then closes it, so that the program ends at its next write
// instead of copying gigabytes.
#include "programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

using namespace ferry_test;

namespace {

// Past 4 GiB, so that a size cut to 32 bits shows too.
constexpr off_t file_size = off_t{5} << 30;

// The bytes at the file's start: a few more than the largest call size
// of the table, so that each program makes whole reads and writes of them
// and a part of the next.
size_t head_size()
{
    size_t largest = 1;
    for (const FerryProgram& p : ferry_programs)
        largest = std::max({largest, p.read_size, p.write_size});
    return largest + 5;
}

// The reading end of a FIFO, opened before the program so that the
// harness's open of its writing end does not wait for a reader.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw HarnessError("cannot open the FIFO " + path + ": " + std::strerror(errno));
        // The smallest pipe, so that little is written before the close
        // stops the program.
        fcntl(fd_, F_SETPIPE_SZ, 4096);
        fcntl(fd_, F_SETFL, 0);
    }
    ~FifoReader() { close_now(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Reads until it has n bytes or the writers are gone, then closes.
    void take(size_t n, const std::atomic<bool>& ended)
    {
        char buf[4096];
        while (got_.size() < n && !ended) {
            ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got_.size()));
            if (r > 0)
                got_.append(buf, static_cast<size_t>(r));
            else if (r == 0 || errno != EINTR)
                break;
        }
        close_now();
    }
    const std::string& got() const { return got_; }

private:
    void close_now()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd_;
    std::string got_;
};

class LargeFile : public ::testing::TestWithParam<FerryProgram> {};

TEST_P(LargeFile, OpensItAndCopiesItsFirstBytes)
{
    const FerryProgram program = GetParam();
    TempDir dir;
    const std::string head = every_byte(head_size());
    const std::string path = dir.file("large", head);
    ASSERT_EQ(truncate(path.c_str(), file_size), 0)
        << "cannot make a sparse file of 5 GiB in " << dir.path() << ": " << std::strerror(errno);
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    FifoReader reader(fifo);

    Launch launch;
    launch.args = {path};
    launch.stdio.out = Output::file;
    launch.stdio.out_path = fifo;
    // The write after the reader's close then fails, and the program says so.
    launch.process.ignored_signals = {SIGPIPE};
    launch.alongside = [&](const std::atomic<bool>& ended) { reader.take(head.size(), ended); };

    Result r = run(program.name, launch);

    // On 32-bit the open must ask for O_LARGEFILE: under qemu-user the
    // host's 64-bit kernel opens the file even when the program does not,
    // and there only the flag shows that it would fail on a 32-bit system.
    EXPECT_EQ(open_difference(r.opens, path, 3), "");
    EXPECT_EQ(byte_difference(reader.got(), head), "");
    EXPECT_EQ(r.ending, exited(4));
    EXPECT_EQ(byte_difference(r.err, "write: Broken pipe\n"), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, LargeFile, ::testing::ValuesIn(ferry_programs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

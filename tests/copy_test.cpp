// The copy itself: the exact read and write calls, and the bytes that come out.
#include "programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

// Lengths around each call size of the table, and both sides of twice it,
// so that a new size is tried at its edges without a test edit.
std::vector<long> lengths()
{
    std::set<long> n = {0, 1, 5, 255};
    for (const FerryProgram& p : ferry_programs) {
        for (auto size : {p.read_size, p.write_size}) {
            const auto s = static_cast<long>(size);
            if (s > 1)
                n.insert({s - 1, s, s + 1, 2 * s, 2 * s + 1, 2 * s + 5});
        }
    }
    return {n.begin(), n.end()};
}

class CallPattern : public ::testing::TestWithParam<std::tuple<FerryProgram, long>> {};

TEST_P(CallPattern, MatchesTheSimulationAndCopiesEveryByte)
{
    auto [program, n] = GetParam();
    TempDir dir;
    std::string input = every_byte(static_cast<size_t>(n));
    std::string path = dir.file("input", input);
    Launch launch;
    launch.args = {path};

    Result r = run(program.name, launch);

    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(r.err, ""), "");
    EXPECT_EQ(byte_difference(r.out, input), "");
    EXPECT_EQ(open_difference(r.opens, path, 3), "");
    EXPECT_EQ(first_difference(r.calls, simulate_file(program, n)), "");
    EXPECT_TRUE(r.unexpected.empty()) << r.unexpected.size() << " lines, the first: " << r.unexpected.front();
}

INSTANTIATE_TEST_SUITE_P(Lengths, CallPattern,
                         ::testing::Combine(::testing::ValuesIn(ferry_programs), ::testing::ValuesIn(lengths())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A FIFO delivers what its writer sent so far, so a block read comes back short.
class Fifo : public ::testing::TestWithParam<FerryProgram> {};

// The FIFO's writing end, in blocking mode, once the program has opened
// the reading end; -1 when the program ends first.
int open_writer(const std::string& fifo, const std::atomic<bool>& ended)
{
    int fd = -1;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0)
        fcntl(fd, F_SETFL, 0);
    return fd;
}

TEST_P(Fifo, PassesEachPieceOnAsItArrives)
{
    const FerryProgram program = GetParam();
    const std::vector<std::string> pieces = {"abc", std::string("d\0e\nf", 5), "gh"};
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    Launch launch;
    launch.args = {fifo};
    launch.alongside = [&](const std::atomic<bool>& ended) {
        int fd = open_writer(fifo, ended);
        if (fd < 0)
            return;
        for (const auto& p : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size()))
                break;
        }
        close(fd);
    };

    Result r = run(program.name, launch);

    std::string all;
    std::vector<long> sizes;
    for (const auto& p : pieces) {
        all += p;
        sizes.push_back(static_cast<long>(p.size()));
    }
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(r.out, all), "");
    EXPECT_EQ(first_difference(r.calls, simulate(program, sizes)), "");
}

// With no writer, the open waits, as open(2) does for a FIFO: the program
// neither ends nor writes.  Then a writer comes, and it copies.  How long
// the case waits before the writer comes only makes it weaker on a slow
// machine: the program may still be starting then.
TEST_P(Fifo, WaitsForAWriterThenCopies)
{
    const FerryProgram program = GetParam();
    const std::string text = "hello";
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    Launch launch;
    launch.args = {fifo};
    launch.stdio.out = Output::file;
    launch.stdio.out_path = dir.path() + "/copy";
    bool ended_without_writer = false;
    std::uintmax_t written_without_writer = 0;
    launch.alongside = [&](const std::atomic<bool>& ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ended_without_writer = ended;
        // No file yet means nothing written: the program has not started.
        std::error_code error;
        std::uintmax_t size = fs::file_size(launch.stdio.out_path, error);
        written_without_writer = error ? 0 : size;
        int fd = open_writer(fifo, ended);
        if (fd < 0)
            return;
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "the write into the FIFO failed: " << std::strerror(errno);
        close(fd);
    };

    Result r = run(program.name, launch);

    EXPECT_FALSE(ended_without_writer) << "the program ended while the FIFO had no writer, as " << r.ending;
    EXPECT_EQ(written_without_writer, 0u) << "the program wrote while the FIFO had no writer";
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(slurp(launch.stdio.out_path), text), "");
    EXPECT_EQ(open_difference(r.opens, fifo, 3), "");
    EXPECT_EQ(first_difference(r.calls, simulate(program, {static_cast<long>(text.size())})), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Fifo, ::testing::ValuesIn(ferry_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// Megabytes without the tracer: to a file, and through a pipe.
class Large : public ::testing::TestWithParam<std::tuple<FerryProgram, bool>> {};

TEST_P(Large, CopiesMegabytesUnchanged)
{
    auto [program, to_file] = GetParam();
    TempDir dir;
    std::string input = every_byte(3 * 1024 * 1024 + 517);
    std::string path = dir.file("input", input);
    Launch launch;
    launch.args = {path};
    launch.tracing.on = false;
    if (to_file) {
        launch.stdio.out = Output::file;
        launch.stdio.out_path = dir.path() + "/copy";
    }

    Result r = run(program.name, launch);

    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(r.err, ""), "");
    std::string out = to_file ? slurp(launch.stdio.out_path) : r.out;
    EXPECT_EQ(byte_difference(out, input), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, Large, ::testing::Combine(::testing::ValuesIn(ferry_programs), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ToFile" : "_ToPipe");
                         });

}  // namespace

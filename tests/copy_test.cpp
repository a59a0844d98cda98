// The copy itself: the exact read and write calls, and the bytes that come out.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

using namespace ferry_test;

namespace {

const auto programs = ::testing::Values(std::string("ferry1"), std::string("ferry3"), std::string("ferry4"));

class CallPattern : public ::testing::TestWithParam<std::tuple<std::string, long>> {};

TEST_P(CallPattern, MatchesTheFormulaAndCopiesEveryByte)
{
    auto [program, n] = GetParam();
    TempDir dir;
    std::string input = every_byte(static_cast<size_t>(n));
    std::string path = dir.file("input", input);
    Launch launch;
    launch.args = {path};

    Result r = run(program, launch);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(byte_difference(r.err, ""), "");
    EXPECT_EQ(byte_difference(r.out, input), "");
    ASSERT_EQ(r.opens.size(), 1u) << r.trace;
    EXPECT_EQ(r.opens[0].args, "AT_FDCWD, \"" + path + "\", O_RDONLY");
    EXPECT_EQ(r.opens[0].result, 3);
    EXPECT_EQ(first_difference(r.calls, formula(program, n)), "");
    EXPECT_TRUE(r.unexpected.empty()) << r.unexpected.front();
}

INSTANTIATE_TEST_SUITE_P(Lengths, CallPattern,
                         ::testing::Combine(programs, ::testing::Values(0, 1, 5, 255, 1023, 1024, 1025, 2048, 2053,
                                                                        4095, 4096, 4097, 8192, 8193)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                         });

// A FIFO delivers what its writer sent so far, so a block read comes back short.
class Fifo : public ::testing::TestWithParam<std::string> {};

TEST_P(Fifo, PassesEachPieceOnAsItArrives)
{
    const std::string program = GetParam();
    const std::vector<std::string> pieces = {"abc", std::string("d\0e\nf", 5), "gh"};
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    Launch launch;
    launch.args = {fifo};
    launch.alongside = [&] {
        int fd = -1;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        for (const auto& p : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size()))
                break;
        }
        close(fd);
    };

    Result r = run(program, launch);

    std::string all;
    for (const auto& p : pieces)
        all += p;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(byte_difference(r.out, all), "");
    std::vector<Call> expected;
    if (program == "ferry4") {
        for (const auto& p : pieces) {
            expected.push_back(rd(3, 4096, static_cast<long>(p.size())));
            for (size_t i = 0; i < p.size(); i++)
                expected.push_back(wr(1, 1));
        }
        expected.push_back(rd(3, 4096, 0));
    } else {
        expected = formula(program, static_cast<long>(all.size()));
    }
    EXPECT_EQ(first_difference(r.calls, expected), "") << r.trace;
}

INSTANTIATE_TEST_SUITE_P(Programs, Fifo, programs, [](const auto& info) { return info.param; });

// Megabytes without the tracer: to a file, and through a pipe.
class Large : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(Large, CopiesMegabytesUnchanged)
{
    auto [program, to_file] = GetParam();
    TempDir dir;
    std::string input = every_byte(3 * 1024 * 1024 + 517);
    std::string path = dir.file("input", input);
    Launch launch;
    launch.args = {path};
    launch.traced = false;
    if (to_file) {
        launch.output = Output::file;
        launch.output_path = dir.path() + "/copy";
    }

    Result r = run(program, launch);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(byte_difference(r.err, ""), "");
    std::string out = to_file ? slurp(launch.output_path) : r.out;
    EXPECT_EQ(byte_difference(out, input), "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, Large, ::testing::Combine(programs, ::testing::Bool()), [](const auto& info) {
    return std::get<0>(info.param) + (std::get<1>(info.param) ? "_ToFile" : "_ToPipe");
});

}  // namespace

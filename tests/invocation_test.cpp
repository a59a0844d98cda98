// The front end: operand count, the usage line, and opening the operand.
#include "programs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

using namespace ferry_test;

namespace {

enum class Setup {
    plain,
    unprivileged,  // as an ordinary user: root drops to uid 65534 first
    stdin_closed,  // so that the input is opened as descriptor 0
};

// What the program's calls must be.
enum class Calls {
    usage,       // no open, and one write: the usage line, for the name it was started as
    open_fails,  // one open of the operand, which fails; no read or write at all
    copy,        // one open of the operand, as descriptor fd, then the copy of the file
};

struct Case {
    const char* name = "";
    std::vector<std::string> args{};  // @file, @secret and @missing name fixtures
    Setup setup = Setup::plain;
    std::vector<std::string> wrapper{};
    Ending ending{};
    Calls calls = Calls::usage;
    const char* out = "";  // for Calls::usage, the usage line instead
    const char* err = "";
    int fd = 3;
};

const char* const no_file = "open: No such file or directory\n";

// clang-format off
const Case cases[] = {
    {.name = "NoOperand", .ending = exited(1), .calls = Calls::usage},
    {.name = "TwoOperands", .args = {"@file", "@file"}, .ending = exited(1), .calls = Calls::usage},
    {.name = "ThreeOperands", .args = {"@file", "@missing", "@file"}, .ending = exited(1), .calls = Calls::usage},
    {.name = "EmptyPath", .args = {""}, .ending = exited(2), .calls = Calls::open_fails, .err = no_file},
    {.name = "DashIsAPath", .args = {"-"}, .ending = exited(2), .calls = Calls::open_fails, .err = no_file},
    {.name = "HelpIsAPath", .args = {"--help"}, .ending = exited(2), .calls = Calls::open_fails, .err = no_file},
    {.name = "MissingFile", .args = {"@missing"}, .ending = exited(2), .calls = Calls::open_fails, .err = no_file},
    {.name = "PathThroughAFile", .args = {"@file/inner"}, .ending = exited(2), .calls = Calls::open_fails,
     .err = "open: Not a directory\n"},
    {.name = "NoReadPermission", .args = {"@secret"}, .setup = Setup::unprivileged, .ending = exited(2),
     .calls = Calls::open_fails, .err = "open: Permission denied\n"},
    {.name = "TooManyOpenFiles", .args = {"@file"}, .wrapper = {"prlimit", "--nofile=3", "--"}, .ending = exited(2),
     .calls = Calls::open_fails, .err = "open: Too many open files\n"},
    {.name = "ReadableAsOrdinaryUser", .args = {"@file"}, .setup = Setup::unprivileged, .ending = exited(0),
     .calls = Calls::copy, .out = "file data\n"},
    {.name = "InputOnDescriptor0", .args = {"@file"}, .setup = Setup::stdin_closed, .ending = exited(0),
     .calls = Calls::copy, .out = "file data\n", .fd = 0},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string expand(std::string s, const std::string& dir)
{
    if (s.rfind('@', 0) == 0)
        s = dir + "/" + s.substr(1);
    return s;
}

class Invocation : public ::testing::TestWithParam<std::tuple<FerryProgram, Case>> {};

TEST_P(Invocation, PrintsAndExitsAsExpected)
{
    auto [program, c] = GetParam();
    TempDir dir;
    dir.file("file", "file data\n");
    // Mode 0: unreadable to its owner too, unless that owner is root.
    dir.file("secret", "secret data\n", 0);
    Launch launch;
    for (const auto& a : c.args)
        launch.args.push_back(expand(a, dir.path()));
    launch.process.unprivileged = c.setup == Setup::unprivileged;
    if (c.setup == Setup::stdin_closed)
        launch.stdio.in = Input::closed;
    launch.tracing.wrapper = c.wrapper;
    launch.process.cwd = dir.path();

    Result r = run(program.name, launch);

    std::string out = c.calls == Calls::usage ? program_path(program.name) + " file\n" : c.out;
    EXPECT_EQ(r.ending, c.ending);
    EXPECT_EQ(byte_difference(r.out, out), "");
    EXPECT_EQ(byte_difference(r.err, c.err), "");
    std::vector<Call> data = data_calls(r);
    switch (c.calls) {
    case Calls::usage:
        EXPECT_EQ(describe(r.opens), "0 opens");
        EXPECT_EQ(first_difference(data, {wr(static_cast<long>(out.size()), static_cast<long>(out.size()))}), "");
        break;
    case Calls::open_fails:
        EXPECT_EQ(open_difference(r.opens, launch.args[0], -1), "");
        EXPECT_EQ(first_difference(data, {}), "") << "nothing is read, standard input included";
        break;
    case Calls::copy:
        EXPECT_EQ(open_difference(r.opens, launch.args[0], c.fd), "");
        EXPECT_EQ(first_difference(data, simulate_file(program, static_cast<long>(out.size()), c.fd)), "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Invocation,
                         ::testing::Combine(::testing::ValuesIn(ferry_programs), ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A file named "-" is copied like any other.
class DashFile : public ::testing::TestWithParam<FerryProgram> {};

TEST_P(DashFile, IsCopied)
{
    TempDir dir;
    dir.file("-", "dash\n");
    Launch launch;
    launch.args = {"-"};
    launch.process.cwd = dir.path();
    Result r = run(GetParam().name, launch);
    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(r.out, "dash\n"), "");
    EXPECT_EQ(first_difference(r.calls, simulate_file(GetParam(), 5)), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, DashFile, ::testing::ValuesIn(ferry_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with no arguments at all, the usage line shows the program's own name.
class EmptyArgv : public ::testing::TestWithParam<FerryProgram> {};

TEST_P(EmptyArgv, UsageNamesTheProgram)
{
    Launch launch;
    launch.tracing.on = false;
    launch.process.empty_argv = true;
    Result r = run(GetParam().name, launch);
    EXPECT_EQ(r.ending, exited(1));
    EXPECT_EQ(byte_difference(r.out, std::string(GetParam().name) + " file\n"), "");
    EXPECT_EQ(byte_difference(r.err, ""), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, EmptyArgv, ::testing::ValuesIn(ferry_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// The tracer would stand in argument 0's place, so the harness refuses.
TEST(EmptyArgvTraced, IsRefused)
{
    Launch launch;
    launch.process.empty_argv = true;
    EXPECT_THROW(run(ferry_programs[0].name, launch), std::invalid_argument);
}

}  // namespace

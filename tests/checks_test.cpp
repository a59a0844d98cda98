// The suite's own checks, each shown failing: run against a copier built
// wrong in the one way that it must catch (tests/faulty/copier.cpp), a
// check gives its message; against the same copier built right, none.
#include "programs.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace ferry_test;

namespace {

// The faulty copiers' own sizes, and the input that the cases give them:
// two reads of 4 bytes, a short one of 2 and the one that returns 0, with a
// block of 6 written after the second and the last 4 bytes at the end.
constexpr Sizes sizes{.read = 4, .write = 6};
constexpr long input_size = 10;

// A run of a faulty copier, and the file that it copied.
struct Copied {
    Result r;
    std::string input;
};

Copied run_copier(const std::string& fault)
{
    TempDir dir;
    std::string input = every_byte(input_size);
    dir.file("input", input);
    Launch launch;
    launch.args = {"input"};  // from the working folder, so that a message names it briefly
    launch.process.cwd = dir.path();
    return {.r = run("ferry_fault_" + fault, launch), .input = input};
}

// A check as the cases make it: "" when it holds, else its message.
struct Check {
    const char* name = "";
    std::string (*judge)(const Copied& run) = nullptr;
};

// clang-format off
const Check checks[] = {
    {"CallPattern", [](const Copied& run) { return first_difference(run.r.calls, simulate_file(sizes, input_size)); }},
    {"OutputBytes", [](const Copied& run) { return byte_difference(run.r.out, run.input); }},
    {"StandardError", [](const Copied& run) { return byte_difference(run.r.err, ""); }},
    {"Open", [](const Copied& run) { return open_difference(run.r.opens, "input", 3); }},
    // The cases compare endings with EXPECT_EQ, which prints them so.
    {"Ending", [](const Copied& run) {
         return run.r.ending == exited(0) ? std::string() : ::testing::PrintToString(run.r.ending);
     }},
    // The call pattern's cases fail on the first line that the parser kept.
    {"TraceLines", [](const Copied& run) { return run.r.unexpected.empty() ? "" : run.r.unexpected.front(); }},
};
// clang-format on

// A plain pointer, not a std::string: a reference returned next to a
// temporary argument looks dangling to g++ 14, though it is the table's.
const Check& check_named(const char* name)
{
    for (const Check& c : checks)
        if (std::string_view(name) == c.name)
            return c;
    throw std::invalid_argument("no check is named " + std::string(name));
}

// Each fault and the message of the check that must catch it.  The
// descriptors are told apart by the call pattern, which compares each
// call's descriptor.
struct Catch {
    const char* fault = "";
    const char* check = "";
    std::string message{};  // {flags}: the flags of the programs' open, O_LARGEFILE on 32-bit
};

void PrintTo(const Catch& c, std::ostream* os)
{
    *os << c.fault << " by " << c.check;
}

const Catch catches[] = {
    {"stops_early", "CallPattern", "call 4 is write(1, 4) = 4, expected read(3, 4) = 0"},
    {"stops_early", "Ending", "exited with 3"},
    {"truncates", "OutputBytes", R"(6 bytes, expected 10; from byte 6 it has "", expected "*18?")"},
    {"truncates", "CallPattern", "5 calls, expected 6; the first missing one is write(1, 4) = 4"},
    {"to_stderr", "StandardError",
     R"(10 bytes, expected 0; from byte 0 it has "\x00\x07\x0e\x15\x1c#*18?", expected "")"},
    {"to_stderr", "CallPattern", "call 2 is write(2, 6) = 6, expected write(1, 6) = 6"},
    {"other_descriptor", "CallPattern", "call 0 is read(4, 4) = 4, expected read(3, 4) = 4"},
    {"other_flag", "Open",
     R"(1 open: open("input", {flags}|O_CLOEXEC) = 3; expected 1 open: open("input", {flags}) = 3)"},
    {"extra_call", "CallPattern", "7 calls, expected 6; the first extra one is read(3, 4) = 0"},
    // The same results from reads that ask for more: only the size asked
    // for tells them apart.
    {"other_size", "CallPattern", "call 3 is read(3, 6) = 2, expected read(3, 4) = 2"},
    {"opens_twice", "Open",
     R"(2 opens: open("input", {flags}) = 3; open("input", {flags}) = 3; expected 1 open: open("input", {flags}) = 3)"},
};

std::string filled(std::string message)
{
    const std::string token = "{flags}";
    for (size_t at; (at = message.find(token)) != std::string::npos;)
        message.replace(at, token.size(), program_open_flags());
    return message;
}

class FaultyCopier : public ::testing::TestWithParam<Catch> {};

TEST_P(FaultyCopier, IsCaughtByItsCheck)
{
    const Catch& c = GetParam();
    const Check& check = check_named(c.check);
    std::string message = check.judge(run_copier(c.fault));
    RecordProperty("message", message);  // for the report of --gtest_output=json
    EXPECT_EQ(message, filled(c.message)) << "the check " << c.check << " on ferry_fault_" << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyCopier, ::testing::ValuesIn(catches),
                         [](const auto& info) { return std::string(info.param.fault) + "_" + info.param.check; });

// The same copier with no fault passes every check, so that a check that
// caught a fault above caught it and not the copier's own way of copying.
TEST(RightCopier, PassesEveryCheck)
{
    Copied copied = run_copier("none");
    for (const Check& check : checks)
        EXPECT_EQ(check.judge(copied), "") << "the check " << check.name << " on ferry_fault_none";
}

// A line that a parser does not know is kept for the cases to fail on, so
// that a form of trace that the harness would misread cannot pass unseen.
struct Unknown {
    const char* name = "";
    Trace (*parse)(const std::string& log) = nullptr;
    const char* head = "";  // the lines before it
    const char* line = "";
};

void PrintTo(const Unknown& u, std::ostream* os)
{
    *os << u.name;
}

const char* const strace_exec = "execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = 0\n";

// clang-format off
const Unknown unknowns[] = {
    {.name = "StraceOtherCall", .parse = parse_strace, .head = strace_exec, .line = "lseek(3, 0, SEEK_CUR) = 0"},
    {.name = "StraceReadUnfinished", .parse = parse_strace, .head = strace_exec, .line = "read(3,  <unfinished ...>"},
    {.name = "StraceReadTimed", .parse = parse_strace, .head = strace_exec,
     .line = R"(read(3, ""..., 4) = 4 <0.000012>)"},
    {.name = "StraceFailedExec", .parse = parse_strace, .head = strace_exec,
     .line = R"(execve("/x/other", ["other"], 0x7ffd /* 3 vars */) = -1 ENOENT (No such file or directory))"},
    {.name = "QemuReadOfAnotherForm", .parse = parse_qemu, .head = "", .line = "7098 read(4,0x7ff500,4096) = 2 (odd)"},
    {.name = "QemuNoProcess", .parse = parse_qemu, .head = "", .line = "read(4,0x7ff500,4096) = 2"},
};
// clang-format on

class TraceParser : public ::testing::TestWithParam<Unknown> {};

TEST_P(TraceParser, KeepsALineThatItDoesNotKnow)
{
    const Unknown& u = GetParam();
    Copied parsed{.r = {}, .input = ""};
    static_cast<Trace&>(parsed.r) = u.parse(std::string(u.head) + u.line + "\n");
    EXPECT_EQ(check_named("TraceLines").judge(parsed), u.line);
    EXPECT_EQ(parsed.r.unexpected.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, TraceParser, ::testing::ValuesIn(unknowns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

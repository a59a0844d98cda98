// The tracer: that it works here, and that its lines are read right in
// whatever form they come.
#include "programs.h"
#include "tracer.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace ferry_test;

namespace {

// CTest runs this alone, before the rest, so that a missing or barred
// tracer is reported once, with its cause.
TEST(Tracer, WorksHere)
{
    Launch launch;  // no operand: the usage line, and nothing opened
    Result r = run(ferry_programs[0].name, launch);
    EXPECT_EQ(r.ending, exited(1));
    EXPECT_EQ(describe(r.opens), "0 opens");
}

struct Line {
    const char* name = "";
    const char* text = "";
    Call call{};
};

// strace writes an error's text in the language of its locale, and the
// harness runs it in the C locale; the text must not matter either way.
// clang-format off
const Line lines[] = {
    {.name = "Plain", .text = R"(read(3, ""..., 4096) = 17)", .call = rd(3, 4096, 17)},
    {.name = "End", .text = R"(read(3, "", 1) = 0)", .call = rd(3, 1, 0)},
    {.name = "Error", .text = R"(write(1, ""..., 3000) = -1 EPIPE (Broken pipe))",
     .call = {.name = "write", .fd = 1, .len = 3000, .result = -1, .error = "EPIPE"}},
    {.name = "ErrorTextInBrackets",
     .text = R"(write(1, ""..., 3000) = -1 EPIPE (Datenübergabe unterbrochen (broken pipe)))",
     .call = {.name = "write", .fd = 1, .len = 3000, .result = -1, .error = "EPIPE"}},
    {.name = "InjectedError", .text = R"(read(3, "", 4096) = -1 EIO (Erreur d'entrée/sortie) (INJECTED))",
     .call = {.name = "read", .fd = 3, .len = 4096, .result = -1, .error = "EIO", .injected = true}},
    {.name = "InjectedResult", .text = R"(write(1, ""..., 1024) = 1 (INJECTED))",
     .call = {.name = "write", .fd = 1, .len = 1024, .result = 1, .injected = true}},
};
// clang-format on

void PrintTo(const Line& l, std::ostream* os)
{
    *os << l.name;
}

class TraceLine : public ::testing::TestWithParam<Line> {};

TEST_P(TraceLine, IsReadAsItsCall)
{
    const Line& l = GetParam();
    Trace t = parse_strace(std::string("execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = 0\n") + l.text +
                           "\n+++ exited with 0 +++\n");
    ASSERT_EQ(first_difference(t.calls, {l.call}), "");
    EXPECT_TRUE(t.unexpected.empty()) << t.unexpected.front();
}

INSTANTIATE_TEST_SUITE_P(Forms, TraceLine, ::testing::ValuesIn(lines),
                         [](const auto& info) { return info.param.name; });

TEST(Trace, TakesOnlyWhatFollowsTheLastExec)
{
    Trace t = parse_strace("execve(\"/usr/bin/prlimit\", [\"prlimit\"], 0x7ffd /* 3 vars */) = 0\n"
                           "read(3, \"\"..., 832) = 832\n"
                           "execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = 0\n"
                           "openat(AT_FDCWD, \"in\", O_RDONLY) = 3\n"
                           "read(3, \"\", 1) = 0\n"
                           "--- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER} ---\n"
                           "+++ killed by SIGPIPE +++\n");
    EXPECT_TRUE(t.started);
    EXPECT_EQ(first_difference(t.calls, {rd(3, 1, 0)}), "");
    EXPECT_EQ(open_difference(t.opens, "in", 3, "O_RDONLY"), "");
    EXPECT_EQ(t.ending, killed(SIGPIPE));
    EXPECT_TRUE(t.unexpected.empty()) << t.unexpected.front();
}

// strace shows a path in C's escapes, and the harness compares the bytes.
TEST(Trace, ReadsAnOpenedPathBackToItsBytes)
{
    Trace t = parse_strace("execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = 0\n"
                           R"(openat(AT_FDCWD, "/a \"q\" $\\ \303\244\x41\n", O_RDONLY) = -1 ENOENT (No such file))"
                           "\nopen(\"b\", O_RDONLY) = 3\n"
                           "openat(7, \"c\", O_RDONLY) = 4\n");
    EXPECT_EQ(open_difference({t.opens.at(0)},
                              "/a \"q\" $\\ \xc3\xa4"
                              "A\n",
                              -1, "O_RDONLY"),
              "");
    EXPECT_EQ(open_difference({t.opens.at(1)}, "b", 3, "O_RDONLY"), "");
    EXPECT_FALSE(t.opens.at(2).from_cwd);
}

// A 32-bit program traced on x86-64: strace notes its personality, and its
// open carries the flag of 64-bit file offsets.
TEST(Trace, ReadsA32BitProgram)
{
    Trace t = parse_strace("execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = 0\n"
                           "[ Process PID=4242 runs in 32 bit mode. ]\n"
                           "openat(AT_FDCWD, \"in\", O_RDONLY|O_LARGEFILE) = 3\n"
                           "read(3, \"\", 1) = 0\n"
                           "+++ exited with 0 +++\n");
    ASSERT_EQ(t.opens.size(), 1u);
    EXPECT_EQ(t.opens[0].flags, "O_RDONLY|O_LARGEFILE");
    EXPECT_EQ(first_difference(t.calls, {rd(3, 1, 0)}), "");
    EXPECT_EQ(t.ending, exited(0));
    EXPECT_TRUE(t.unexpected.empty()) << t.unexpected.front();
}

TEST(Trace, WithoutAnExecStartedNothing)
{
    Trace t = parse_strace("execve(\"/x/ferry\", [\"ferry\"], 0x7ffd /* 3 vars */) = -1 EACCES (Permission denied)\n"
                           "+++ exited with 1 +++\n");
    EXPECT_FALSE(t.started);
}

}  // namespace

// qemu's own log of an emulated program, as the arm64 check reads it: its
// log holds descriptor 3, so the program's descriptors come one higher.
TEST(QemuLog, IsReadAsTheNativeCalls)
{
    Trace t = parse_qemu("7098 brk(NULL) = 0x0000000000498000\n"
                         "7098 Unknown syscall 293\n"
                         "7098 openat(AT_FDCWD,\"/tmp/in\",O_RDONLY) = 4\n"
                         "7098 read(4,0x7ff500,4096) = 2\n"
                         "7098 write(1,0x7ff500,1) = 1\n"
                         "7098 write(1,0x7ff501,1) = -1 errno=32 (Broken pipe)\n"
                         "--- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=7098, si_uid=0} ---\n");
    EXPECT_TRUE(t.started);
    EXPECT_EQ(open_difference(t.opens, "/tmp/in", 3, "O_RDONLY"), "");
    EXPECT_EQ(
        first_difference(
            t.calls, {rd(3, 4096, 2), wr(1, 1), {.name = "write", .fd = 1, .len = 1, .result = -1, .error = "EPIPE"}}),
        "");
    EXPECT_EQ(t.ending, killed(SIGPIPE));
    EXPECT_TRUE(t.unexpected.empty()) << t.unexpected.front();

    Trace ended = parse_qemu("7105 openat(AT_FDCWD,\"nope\",O_RDONLY) = -1 errno=2 (No such file or directory)\n"
                             "7105 exit_group(2)\n");
    EXPECT_EQ(open_difference(ended.opens, "nope", -1, "O_RDONLY"), "");
    EXPECT_EQ(ended.ending, exited(2));
}

// qemu 10 leaves the write that SIGPIPE ends without its result, and
// without a signal line: the harness skips the case then.
TEST(QemuLog, TellsOfACallLeftWithoutItsResult)
{
    Trace t = parse_qemu("7110 openat(AT_FDCWD,\"/tmp/in\",O_RDONLY) = 4\n"
                         "7110 read(4,0x7ff500,4096) = 2\n"
                         "7110 write(1,0x7ff500,1)");
    EXPECT_EQ(t.unobserved, "its log shows write(1, 1) without its result, which a signal cut short");
    EXPECT_EQ(first_difference(t.calls, {rd(3, 4096, 2)}), "");
    EXPECT_TRUE(t.unexpected.empty()) << t.unexpected.front();

    Trace whole = parse_qemu("7111 write(1,0x7ff500,1) = -1 errno=32 (Broken pipe)\n");
    EXPECT_EQ(whole.unobserved, "");
}

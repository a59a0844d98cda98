// A whole trace, as the pages' CAVEATS describe it: the C library's
// start-up calls, then the open, the reads and the writes, and the exit.
// The start-up and exit calls are those that an empty program built the
// same way makes on this machine, so the check follows its C library.
#include "programs.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace ferry_test;

namespace {

// The names, comma-separated, on indented lines that fit in 100 columns.
std::string listed(const std::set<std::string>& names)
{
    std::string text, line;
    for (const std::string& name : names) {
        if (!line.empty() && line.size() + name.size() + 2 > 98) {
            text += "\n  " + line + ",";
            line.clear();
        }
        line += (line.empty() ? "" : ", ") + name;
    }
    return text + "\n  " + line;
}

// Empty when the calls are start-up calls, one open, reads and writes, then
// exit calls; else the first that is out of place, and where.
std::string first_stray(const std::vector<std::string>& calls, const std::set<std::string>& floor)
{
    enum { start_up, copy, after } stage = start_up;
    for (size_t i = 0; i < calls.size(); i++) {
        const std::string& name = calls[i];
        if (stage == start_up && (name == "open" || name == "openat")) {
            stage = copy;
            continue;
        }
        if (stage == copy && (name == "read" || name == "write"))
            continue;
        if (floor.count(name) != 0) {
            stage = stage == copy ? after : stage;
            continue;
        }
        const char* where = stage == start_up ? "before the open"
                            : stage == copy   ? "after the open, where only reads and writes come before the exit"
                                              : "after the copy's last read or write";
        std::ostringstream stray;
        stray << "call " << i + 1 << " of " << calls.size() << ", " << name << ", comes " << where
              << ", and the empty program makes no " << name;
        return stray.str();
    }
    if (stage == start_up)
        return "there is no open among its " + std::to_string(calls.size()) + " calls";
    return "";
}

class WholeTrace : public ::testing::TestWithParam<FerryProgram> {};

TEST_P(WholeTrace, IsTheStartUpThenTheOpenTheCopyAndTheExit)
{
    const FerryProgram& program = GetParam();
    TempDir dir;
    std::string input = every_byte(2 * program.read_size + 5);
    Launch launch;
    launch.args = {dir.file("input", input)};
    launch.tracing.whole = true;
    Result r = run(program.name, launch);
    ASSERT_EQ(r.ending, exited(0)) << brief(r.err);
    ASSERT_EQ(byte_difference(r.out, input), "");

    Launch bare;
    bare.tracing.whole = true;
    Result empty = run("ferry_empty", bare);
    ASSERT_EQ(empty.ending, exited(0)) << brief(empty.err);
    std::set<std::string> floor(empty.every_call.begin(), empty.every_call.end());
    ASSERT_FALSE(floor.empty()) << "the empty program's trace shows no call";

    EXPECT_EQ(first_stray(r.every_call, floor), "")
        << "the pages' CAVEATS say that a whole trace shows the C library's start-up calls,\n"
           "then the open, the reads and the writes, and the exit; the start-up calls are\n"
           "those of an empty program built the same way:"
        << listed(floor);
}

INSTANTIATE_TEST_SUITE_P(Programs, WholeTrace, ::testing::ValuesIn(ferry_programs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

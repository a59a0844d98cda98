// The examples runner's own matching, shown on made-up blocks: what a block
// shows after a command against what the command printed, with the message
// that the runner gives when they part ("" when they match).
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>

using namespace ferry_test;

namespace {

struct Case {
    const char* name = "";
    const char* shown = "";    // the block's lines after its command
    const char* printed = "";  // what the command printed
    const char* message = "";  // the runner's, or "" when they match
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// strace -c's table as the README shows it, and as runs print it: with
// other times and the same counts, and with other counts.
const char* const counted = R"(% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 54.55    0.000012           2         6           read
 45.45    0.000010           2         5           write
------ ----------- ----------- --------- --------- ----------------
100.00    0.000022           2        11           total)";
const char* const other_times = R"(% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 61.90    0.000026           4         6           read
 38.10    0.000016           3         5           write
------ ----------- ----------- --------- --------- ----------------
100.00    0.000042           3        11           total
)";
// The same times, and a read more.
const char* const other_calls = R"(% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 54.55    0.000012           2         7           read
 45.45    0.000010           2         5           write
------ ----------- ----------- --------- --------- ----------------
100.00    0.000022           2        12           total
)";

// clang-format off
const Case cases[] = {
    {.name = "SameLines", .shown = "abc\nde", .printed = "abc\nde\n", .message = ""},
    {.name = "DotsForNoLine", .shown = "first\n...\nlast", .printed = "first\nlast\n", .message = ""},
    {.name = "DotsForSeveralLines", .shown = "first\n...\nlast", .printed = "first\nx\ny\nlast\n", .message = ""},
    {.name = "DotsLastForTheRest", .shown = "first\n...", .printed = "first\nx\ny\n", .message = ""},
    {.name = "OtherAddresses", .shown = "brk(NULL) = 0x55d0c3a4e000", .printed = "brk(NULL) = 0x5612f00ba000\n",
     .message = ""},
    {.name = "StraceCountOtherTimes", .shown = counted, .printed = other_times, .message = ""},
    // A "..." stands for lines, not for the rest of the block.
    {.name = "DotsThenALineNotPrinted", .shown = "read\n...\nexit 0", .printed = "read\nx\ny\n",
     .message = R"(it shows
    read
    ...
    exit 0
but the command printed
    read
    x
    y
)"},
    {.name = "DotsThenAnotherLine", .shown = "...\ntotal 5", .printed = "a\ntotal 6\n", .message = R"(it shows
    ...
    total 5
but the command printed
    a
    total 6
)"},
    // Nothing beyond what a block shows, after a "..." too.
    {.name = "MoreThanShown", .shown = "a", .printed = "a\nb\n", .message = R"(it shows
    a
but the command printed (it printed more than the 1 lines shown)
    a
    b
)"},
    {.name = "MoreAfterTheLastLineAfterDots", .shown = "...\nb", .printed = "a\nb\nc\n", .message = R"(it shows
    ...
    b
but the command printed
    a
    b
    c
)"},
    {.name = "FewerThanShown", .shown = "a\nb", .printed = "a\n", .message = R"(it shows
    a
    b
but the command printed (it printed 1 of the 2 lines shown)
    a
)"},
    {.name = "NothingPrinted", .shown = "a", .printed = "", .message = R"(it shows
    a
but the command printed (it printed 0 of the 1 lines shown)
    (nothing)
)"},
    // Only the times are masked: strace -c's counts are what it shows.
    {.name = "StraceCountOtherCalls", .shown = counted, .printed = other_calls, .message = R"(it shows
    % time     seconds  usecs/call     calls    errors syscall
    ------ ----------- ----------- --------- --------- ----------------
     54.55    0.000012           2         6           read
     45.45    0.000010           2         5           write
    ------ ----------- ----------- --------- --------- ----------------
    100.00    0.000022           2        11           total
but the command printed (line 3 differs, with times and addresses masked)
    % time     seconds  usecs/call     calls    errors syscall
    ------ ----------- ----------- --------- --------- ----------------
     54.55    0.000012           2         7           read
     45.45    0.000010           2         5           write
    ------ ----------- ----------- --------- --------- ----------------
    100.00    0.000022           2        12           total
)"},
    {.name = "StraceCountOtherErrors", .shown = " 54.55    0.000012           2         6           read",
     .printed = " 54.55    0.000012           2         6         1 read\n", .message = R"(it shows
     54.55    0.000012           2         6           read
but the command printed (line 1 differs, with times and addresses masked)
     54.55    0.000012           2         6         1 read
)"},
};
// clang-format on

class ExamplesRunner : public ::testing::TestWithParam<Case> {};

TEST_P(ExamplesRunner, JudgesAMadeUpBlock)
{
    const Case& c = GetParam();
    std::string said = transcript_difference(lines_of(c.shown), c.printed);
    auto message = [](const std::string& m) { return m.empty() ? std::string("    nothing: a match\n") : indented(m); };
    EXPECT_TRUE(said == c.message) << "on the block " << c.name << " the runner says\n"
                                   << message(said) << "and not\n"
                                   << message(c.message);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExamplesRunner, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

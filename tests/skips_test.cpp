// A skipped case's reason reaches the lines that CTest prints after its
// cases (tests/skips.h): the case left it, and the script that CTest runs
// then prints it.
#include "harness.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

using namespace ferry_test;
namespace fs = std::filesystem;

// The skips script of the build, as CTest runs it after its cases, on the
// records in skips; what it prints.
Result skip_lines(const TempDir& skips)
{
    return tool(paths::cmake, {.args = {"-DFERRY_SKIPS=" + skips.path(), "-P",
                                        std::string(paths::build_dir) + "/tests/ferry_skips.cmake"}});
}

// A run of this binary's cases, in a child with nothing on PATH, and the
// lines that the script prints after it.
struct SkipRun {
    const char* name = "";
    const char* filter = "";
    const char* lines = "";
};

void PrintTo(const SkipRun& s, std::ostream* os)
{
    *os << s.name;
}

// The man and lintian cases skip there, each for its own tool; cases that
// pass beside them (parsing alone, which needs no tool) give no line.  A
// reason is the case's own, never one of a case that skipped before it.
const SkipRun skip_runs[] = {
    {.name = "OneBesidePassingCases",
     .filter = "Install.ManFerryFindsTheOverview:Forms/TraceParser.*",
     .lines = "ferry: Install.ManFerryFindsTheOverview skipped: man is missing (scripts/deps test installs man-db)\n"},
    {.name = "TwoInTurn",
     .filter = "Install.ManFerryFindsTheOverview:Package.PassesLintian",
     .lines = "ferry: Install.ManFerryFindsTheOverview skipped: man is missing (scripts/deps test installs man-db)\n"
              "ferry: Package.PassesLintian skipped: lintian is missing; scripts/deps check installs it\n"},
};

class SkipLines : public ::testing::TestWithParam<SkipRun> {};

// Each skipped case's reason comes out of the script as one line that
// names it.
TEST_P(SkipLines, ReachTheLinesAfterCTestsCases)
{
    const SkipRun& run = GetParam();
    TempDir nothing, skips;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    Result child = tool(self, {.args = {std::string("--gtest_filter=") + run.filter, "--gtest_brief=1"},
                               .env = {"PATH=" + nothing.path(), "FERRY_TEST_SKIPS=" + skips.path(),
                                       "FERRY_TEST_QEMU=", "FERRY_TEST_BIN_DIR="}});
    ASSERT_EQ(child.ending, exited(0)) << brief(child.out + child.err);
    Result said = skip_lines(skips);
    ASSERT_EQ(said.ending, exited(0)) << brief(said.err);
    EXPECT_EQ(said.out + said.err, run.lines);
}

INSTANTIATE_TEST_SUITE_P(Runs, SkipLines, ::testing::ValuesIn(skip_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// An earlier run's record is gone once CTest has read its list of cases,
// before any case runs: a run in which every case passes prints no skip.
// CTest reads the build's gate here from a folder of the case's own, with
// the records in a folder of its own too, so that the records of the run
// that this case is part of stay.
TEST(Skips, OfAnEarlierRunGoAsCTestStarts)
{
    TempDir tests, skips;
    skips.file("Install.ManFerryFindsTheOverview",
               "Install.ManFerryFindsTheOverview\nman is missing (scripts/deps test installs man-db)\n");
    tests.file("CTestTestfile.cmake", "set(FERRY_SKIPS [==[" + skips.path() + "]==])\ninclude([==[" +
                                          std::string(paths::build_dir) + "/tests/ferry_gate.cmake]==])\n");
    Result listed = tool(paths::ctest, {.args = {"--test-dir", tests.path(), "-N"}});
    ASSERT_EQ(listed.ending, exited(0)) << brief(listed.out + listed.err);
    Result said = skip_lines(skips);
    ASSERT_EQ(said.ending, exited(0)) << brief(said.err);
    EXPECT_EQ(said.out + said.err, "") << "after CTest started, the script still prints an earlier run's skip";
}

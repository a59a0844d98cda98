// A skipped case's reason reaches the lines that CTest prints after its
// cases (tests/skips.h): the case left it, and the script that CTest runs
// then prints it.
#include "harness.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace ferry_test;
namespace fs = std::filesystem;

// The man case, in a child of this binary with nothing on PATH, skips;
// its reason must come out of the script as one line that names it.
TEST(Skips, ReachTheLinesAfterCTestsCases)
{
    TempDir nothing, skips;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    Result child = tool(self, {.args = {"--gtest_filter=Install.ManFerryFindsTheOverview", "--gtest_brief=1"},
                               .env = {"PATH=" + nothing.path(), "FERRY_TEST_SKIPS=" + skips.path(),
                                       "FERRY_TEST_QEMU=", "FERRY_TEST_BIN_DIR="}});
    ASSERT_EQ(child.ending, exited(0)) << brief(child.out + child.err);
    Result said = tool(paths::cmake, {.args = {"-DFERRY_SKIPS=" + skips.path(), "-P",
                                               std::string(paths::build_dir) + "/tests/ferry_skips.cmake"}});
    ASSERT_EQ(said.ending, exited(0)) << brief(said.err);
    EXPECT_EQ(said.out + said.err,
              "ferry: Install.ManFerryFindsTheOverview skipped: man is missing (scripts/deps test installs man-db)\n");
}

// A tool's temporary files stay inside the suite's folder: a compiler
// that the keeper kills after Ctrl-C leaves its files where TMPDIR says,
// and only the suite's folder is removed then.  mktemp stands for the
// compiler here: it makes a file in TMPDIR and leaves it, as a killed
// compiler does.
#include "harness.h"
#include "suite.h"
#include "tools.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

struct TempRun {
    const char* name = "";
    bool unprivileged = false;  // as root, the tool runs as uid 65534
    bool names_tmpdir = false;  // the case gives the tool a TMPDIR of its own choosing
};

void PrintTo(const TempRun& t, std::ostream* os)
{
    *os << t.name;
}

const TempRun temp_runs[] = {
    {.name = "AsThisUser"},
    {.name = "AsAnOrdinaryUser", .unprivileged = true},
    {.name = "InTheCasesTmpdir", .names_tmpdir = true},
};

// The file that mktemp made, and where; "" when it made none.
std::string made_file(const ToolRun& how)
{
    Result r = tool("mktemp", how);
    EXPECT_EQ(r.ending, exited(0)) << brief(r.err);
    return r.out.empty() ? "" : r.out.substr(0, r.out.find('\n'));
}

class ToolTemp : public ::testing::TestWithParam<TempRun> {};

// Each run's file is in a folder of that run's own in the suite's folder,
// gone once the run is over; a TMPDIR that the case names is the one the
// tool gets.
TEST_P(ToolTemp, StaysInTheSuitesFolder)
{
    const TempRun& t = GetParam();
    TempDir mine;
    if (std::string closed = closed_to_others(mine.path()); t.unprivileged && geteuid() == 0 && !closed.empty())
        throw HarnessError("this case runs mktemp as uid 65534 in the suite's folder " + suite_root() + ", but " +
                           closed + "; set TMPDIR to a folder that every user may enter");
    ToolRun how{.unprivileged = t.unprivileged};
    if (t.names_tmpdir)
        how.env = {"TMPDIR=" + mine.path()};
    std::vector<fs::path> made;
    for (int run = 0; run < 2; run++) {
        std::string file = made_file(how);
        ASSERT_FALSE(file.empty()) << "mktemp named no file";
        made.emplace_back(file);
        if (t.names_tmpdir) {
            EXPECT_EQ(made.back().parent_path(), fs::path(mine.path())) << "not in the TMPDIR that the case named";
            continue;
        }
        bool left = fs::exists(made.back());
        if (left)
            fs::remove(made.back());  // so that the case leaves nothing behind when it fails
        EXPECT_EQ(made.back().string().rfind(suite_root() + "/", 0), 0u)
            << made.back() << " is outside the suite's folder " << suite_root();
        EXPECT_NE(made.back().parent_path(), fs::path(suite_root())) << "not in a folder of the run's own";
        EXPECT_FALSE(left) << made.back() << " is still there after the run";
    }
    if (!t.names_tmpdir) {
        EXPECT_NE(made[0].parent_path(), made[1].parent_path()) << "two runs shared one folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ToolTemp, ::testing::ValuesIn(temp_runs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

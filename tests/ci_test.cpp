// .ci/run's short steps, `builds` and `fresh` (what the Debian 13 step
// runs in its chroot), run what its usage says.  A copy of the script runs
// in a tree of the case's own, with stand-ins on PATH for the builds and
// the checks, which only log how they were called; the benchmark's unit
// tests there are one test that logs that it ran, found by the real
// python3 as the script calls it.  Nothing is built or installed.
#include "harness.h"
#include "tools.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

// The one test of the benchmark's unit tests in the case's tree: it logs
// that it ran, and fails when asked to.
const char* const bench_test = R"(import os
import unittest


class Ran(unittest.TestCase):
    def test_ran(self):
        with open(os.environ["FERRY_CI_LOG"], "a") as log:
            log.write("bench/tests ran\n")
        self.assertNotIn("FERRY_CI_FAIL", os.environ)
)";

// A stand-in that logs its name and arguments; nproc also prints a count.
std::string stand_in(const std::string& name)
{
    return "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> \"$FERRY_CI_LOG\"\n" + (name == "nproc" ? "echo 1\n" : "");
}

// What the script runs, as the case sees it: its ending and the log.
struct CiRun {
    Result r;
    std::vector<std::string> log;
};

CiRun run_ci(const std::string& step, const std::vector<std::string>& env)
{
    TempDir tree;
    for (const char* dir : {"bin", ".ci", "scripts", "bench", "bench/tests"})
        fs::create_directory(tree.path() + "/" + dir);
    for (const char* name : {"bash", "dirname", "grep", "sed", "xargs"})
        fs::create_symlink(need_tool(name), tree.path() + "/bin/" + name);
    for (const char* name : {"cmake", "ctest", "clang-tidy", "cppcheck", "clang-format", "git", "nproc"})
        tree.file(std::string("bin/") + name, stand_in(name), 0755);
    tree.file("scripts/deps", stand_in("scripts/deps"), 0755);
    tree.file("bench/tests/__init__.py", "");
    tree.file("bench/tests/test_ci.py", bench_test);
    std::string script = tree.file(".ci/run", slurp(std::string(paths::source_dir) + "/.ci/run"), 0755);
    const std::string log = tree.file("log", "");
    std::vector<std::string> set = {"PATH=" + tree.path() + "/bin", "FERRY_CI_LOG=" + log, "PYTHONDONTWRITEBYTECODE=1"};
    set.insert(set.end(), env.begin(), env.end());
    CiRun run{.r = tool(script, {.args = {step}, .env = set}), .log = {}};
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);)
        run.log.push_back(line);
    return run;
}

struct Step {
    const char* name = "";
    const char* step = "";
    std::vector<std::string> env{};
    int status = 0;
    std::vector<std::string> runs{};      // patterns of log lines, in this order
    std::vector<std::string> runs_not{};  // patterns that no log line matches
};

void PrintTo(const Step& s, std::ostream* os)
{
    *os << s.name;
}

// From the usage: builds installs what the builds and checks need, then
// runs the builds, clang-tidy, cppcheck and clang-format; fresh installs
// the benchmark's needs too, runs those, then the README's test command
// and the benchmark's unit tests, and fails when they fail.
const Step steps[] = {
    {.name = "Builds",
     .step = "builds",
     .runs = {"scripts/deps test check", "cmake -S \\. -B build .*", "clang-tidy .*", "cppcheck .*", "clang-format .*"},
     .runs_not = {"ctest .*", "bench/tests ran"}},
    {.name = "Fresh",
     .step = "fresh",
     .runs = {"scripts/deps test check bench", "cmake -S \\. -B build .*", "clang-tidy .*", "cppcheck .*",
              "clang-format .*", "scripts/deps test", "ctest --test-dir build .*", "bench/tests ran"}},
    {.name = "FreshWithAFailingBenchmarkTest",
     .step = "fresh",
     .env = {"FERRY_CI_FAIL=1"},
     .status = 1,
     .runs = {"ctest --test-dir build .*", "bench/tests ran"}},
};

// The first pattern of `runs` that the log lacks in its order, or "".
std::string missing(const std::vector<std::string>& log, const std::vector<std::string>& runs)
{
    auto line = log.begin();
    for (const std::string& pattern : runs) {
        const std::regex re(pattern);
        line = std::find_if(line, log.end(), [&re](const std::string& l) { return std::regex_match(l, re); });
        if (line == log.end())
            return pattern;
        ++line;
    }
    return "";
}

class CiStep : public ::testing::TestWithParam<Step> {};

TEST_P(CiStep, RunsWhatItsUsageSays)
{
    const Step& s = GetParam();
    if (!cannot_run("/usr/bin/python3").empty())
        GTEST_SKIP() << "/usr/bin/python3 is missing, and .ci/run runs the benchmark's unit tests with it "
                        "(scripts/deps bench installs it)";
    CiRun run = run_ci(s.step, s.env);
    std::string log;
    for (const std::string& line : run.log)
        log += line + "\n";
    EXPECT_EQ(run.r.ending, exited(s.status)) << brief(run.r.out + run.r.err);
    EXPECT_EQ(missing(run.log, s.runs), "")
        << "the first step that .ci/run " << s.step << " did not run in its turn; its log:\n"
        << log;
    for (const std::string& pattern : s.runs_not) {
        const std::regex re(pattern);
        for (const std::string& line : run.log)
            EXPECT_FALSE(std::regex_match(line, re)) << ".ci/run " << s.step << " ran " << line << "; its log:\n"
                                                     << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CiStep, ::testing::ValuesIn(steps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// scripts/deps when a step fails: its message names a log that is there and
// holds the failing command's output.  The script runs with PATH holding
// only stand-ins for apt-get (it updates, and installs nothing) and sudo
// (it lets the user in), and the few tools that the script itself uses, so
// that nothing is installed and the machine's apt is never run.
#include "harness.h"
#include "tools.h"

#include "ferry_test_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

const char* const apt_get = R"(#!/bin/sh
# apt-get for the test: the lists update, and no package installs.
echo "Reading package lists..."
[ "$1" = update ] && exit 0
echo "E: Unable to locate package $4" >&2
exit 100
)";

const char* const sudo = R"(#!/bin/sh
# sudo for the test: it lets the user in without a password, as itself.
[ "$1" = -n ] && shift
exec "$@"
)";

struct User {
    const char* name = "";
    bool root = false;  // else as root the script runs as uid 65534
};

void PrintTo(const User& u, std::ostream* os)
{
    *os << u.name;
}

// As root it runs apt-get through env; as anyone else, through sudo.
const User users[] = {{.name = "Root", .root = true}, {.name = "OrdinaryUser", .root = false}};

class Deps : public ::testing::TestWithParam<User> {};

TEST_P(Deps, KeepsItsLogWhenAStepFails)
{
    const User& user = GetParam();
    if (user.root && geteuid() != 0)
        GTEST_SKIP() << "this case runs scripts/deps as root, where it calls apt-get itself, and the suite runs as "
                        "an ordinary user; as root it runs";
    TempDir dir;  // a copy of the script, the tools and the logs, all reachable by uid 65534
    if (std::string closed = closed_to_others(dir.path()); !user.root && geteuid() == 0 && !closed.empty())
        throw HarnessError("this case runs scripts/deps as uid 65534 from " + dir.path() + ", but " + closed +
                           "; set TMPDIR to a folder that every user may enter");
    const std::string bin = dir.path() + "/bin";
    const std::string logs = dir.path() + "/logs";
    fs::create_directory(bin);
    fs::create_directory(logs);
    chmod(bin.c_str(), 0755);
    chmod(logs.c_str(), 0777);
    for (const char* name : {"bash", "env", "mktemp", "rm", "sed", "tail", "true"})
        fs::create_symlink(need_tool(name), bin + "/" + name);
    dir.file("bin/apt-get", apt_get, 0755);
    dir.file("bin/sudo", sudo, 0755);
    std::string deps = dir.file("deps", slurp(std::string(paths::source_dir) + "/scripts/deps"), 0755);

    // Nothing of the build's is on PATH, so that it lacks all of it.
    Result r = tool(
        deps,
        {.args = {"build"}, .env = {"PATH=" + bin, "TMPDIR=" + logs}, .cwd = dir.path(), .unprivileged = !user.root});
    EXPECT_EQ(r.ending, exited(1)) << brief(r.err);
    static const std::regex named("deps: apt-get install failed with status 100; the last lines of its log, (.*):\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, named)) << "no line names the failed step's log in:\n" << brief(r.err);
    const std::string log = m[1].str();
    EXPECT_EQ(fs::path(log).parent_path(), fs::path(logs)) << "the log is not in TMPDIR";
    ASSERT_TRUE(fs::exists(log)) << "the log that the failure names, " << log << ", is gone";
    EXPECT_NE(slurp(log).find("+ apt-get install -y --no-install-recommends cmake make g++\n"
                              "Reading package lists...\n"
                              "E: Unable to locate package cmake\n"),
              std::string::npos)
        << "the log does not hold the failed command and its output:\n"
        << brief(slurp(log));
    EXPECT_NE(r.err.find("\n    E: Unable to locate package cmake\n"), std::string::npos)
        << "the message does not quote the log's last lines:\n"
        << brief(r.err);
}

INSTANTIATE_TEST_SUITE_P(Users, Deps, ::testing::ValuesIn(users),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

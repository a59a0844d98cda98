// scripts/try-debian's usage, and the mirror that it takes from apt's
// sources, which its usage names.  apt-config reads the sources' places
// from a configuration of the case's own (APT_CONFIG), so that the
// machine's own sources play no part; nothing is downloaded or mounted.
#include "harness.h"
#include "transcript.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

std::string script()
{
    return std::string(paths::source_dir) + "/scripts/try-debian";
}

struct Usage {
    const char* name = "";
    std::vector<std::string> args{};
    int status = 0;
    bool on_stdout = false;   // else on standard error
    const char* before = "";  // a line before the usage, on standard error
};

void PrintTo(const Usage& u, std::ostream* os)
{
    *os << u.name;
}

const Usage usages[] = {
    {.name = "Help", .args = {"--help"}, .status = 0, .on_stdout = true},
    {.name = "ShortHelp", .args = {"-h"}, .status = 0, .on_stdout = true},
    {.name = "NoOperands", .args = {}, .status = 2},
    {.name = "OneOperand", .args = {"trixie"}, .status = 2},
    {.name = "UnknownOption",
     .args = {"--bogus", "trixie", "true"},
     .status = 2,
     .before = "try-debian: no option '--bogus'\n"},
};

class TryDebianUsage : public ::testing::TestWithParam<Usage> {};

// Asked for, the usage goes to standard output with status 0; for a wrong
// usage, to standard error with status 2.  Either way it starts with its
// first line, not a blank one, and ends with the mirror found.
TEST_P(TryDebianUsage, GoesWhereItWasAskedFor)
{
    const Usage& u = GetParam();
    std::vector<std::string> args{script()};
    args.insert(args.end(), u.args.begin(), u.args.end());
    Result r = tool("bash", {.args = args});
    EXPECT_EQ(r.ending, exited(u.status)) << brief(r.err);
    std::string usage = u.on_stdout ? r.out : r.err;
    EXPECT_EQ(u.on_stdout ? r.err : r.out, "") << "the other stream";
    const std::string before = u.before;
    ASSERT_EQ(usage.compare(0, before.size(), before), 0) << brief(usage);
    usage.erase(0, before.size());
    EXPECT_EQ(usage.rfind("usage: scripts/try-debian [OPTION]... RELEASE COMMAND\n", 0), 0u) << brief(usage);
    EXPECT_NE(usage.find("\nThe mirror of apt's sources here: "), std::string::npos) << brief(usage);
}

INSTANTIATE_TEST_SUITE_P(Uses, TryDebianUsage, ::testing::ValuesIn(usages),
                         [](const auto& info) { return std::string(info.param.name); });

struct File {
    const char* path = "";  // sources.list, or parts/NAME
    const char* text = "";
};

struct Sources {
    const char* name = "";
    std::vector<File> files{};
    const char* mirror = "";  // as the usage names it: a URL, or "none found"
};

void PrintTo(const Sources& s, std::ostream* os)
{
    *os << s.name;
}

// The archive's own keyring, as Debian's sources name it.
#define FERRY_KEYRING "/usr/share/keyrings/debian-archive-keyring.gpg"

// clang-format off
const Sources sources[] = {
    {.name = "OneLine", .files = {{"sources.list", "deb http://archive.example.org/debian-archive bookworm main\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    {.name = "Nothing", .files = {}, .mirror = "none found"},
    // Security's and the updates' suites have a dash; they are not the archive.
    {.name = "SecurityBeforeTheArchive", .files = {{"parts/debian.sources",
         "Types: deb\nURIs: http://security.example.org/debian-archive-security\nSuites: bookworm-security\n"
         "Components: main\nSigned-By: " FERRY_KEYRING "\n\n"
         "Types: deb\nURIs: http://archive.example.org/debian-archive\nSuites: bookworm\nComponents: main\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    {.name = "OnlyUpdates", .files = {{"sources.list",
         "deb http://updates.example.org/debian-archive bookworm-updates main\n"
         "deb http://security.example.org/debian-archive-security bookworm-security main\n"}},
     .mirror = "none found"},
    {.name = "ArchiveAndUpdatesInOneEntry", .files = {{"parts/debian.sources",
         "Types: deb\nURIs: http://archive.example.org/debian-archive\nSuites: bookworm bookworm-updates\n"
         "Components: main\nSigned-By: " FERRY_KEYRING "\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    {.name = "DisabledEntry", .files = {{"parts/debian.sources",
         "Types: deb\nURIs: http://disabled.example.org/debian-archive\nSuites: trixie\nComponents: main\nEnabled: no\n\n"
         "Types: deb\nURIs: http://archive.example.org/debian-archive\nSuites: trixie\nComponents: main\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    {.name = "SourcesOnlyCommentsAndOtherComponents", .files = {{"sources.list",
         "deb-src http://src.example.org/debian-archive bookworm main\n"
         "# deb http://commented.example.org/debian-archive bookworm main\n"
         "deb http://contrib.example.org/debian-archive bookworm contrib non-free\n"
         "deb http://archive.example.org/debian-archive bookworm contrib main # the archive\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    {.name = "OtherKeyring", .files = {
         {"parts/other.sources", "Types: deb\nURIs: http://other.example.org/debian-archive\nSuites: nodistro\n"
                                 "Components: main\nSigned-By: /usr/share/keyrings/other.gpg\n"},
         {"parts/z.list", "deb [arch=amd64 signed-by=" FERRY_KEYRING "] http://archive.example.org/debian-archive sid main\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    // The first http or https URI, without its trailing slash.
    {.name = "FirstWebUri", .files = {{"parts/debian.sources",
         "Types: deb\nURIs: file:/srv/debian\n http://archive.example.org/debian-archive/\nSuites: stable\nComponents: main\n"}},
     .mirror = "http://archive.example.org/debian-archive"},
    // sources.list first, then the folder's .list and .sources files in
    // order, and no other file of it.
    {.name = "InAptsOrder", .files = {
         {"parts/a.list.disabled", "deb http://ignored.example.org/debian-archive bookworm main\n"},
         {"parts/b.sources", "Types: deb\nURIs: https://second.example.org/debian-archive\nSuites: bookworm\nComponents: main\n"},
         {"sources.list", "deb https://first.example.org/debian-archive bookworm main\n"}},
     .mirror = "https://first.example.org/debian-archive"},
};
// clang-format on

class TryDebianMirror : public ::testing::TestWithParam<Sources> {};

TEST_P(TryDebianMirror, IsTheDebianArchiveOfAptsSources)
{
    const Sources& s = GetParam();
    if (find_tool("apt-config").empty())
        GTEST_SKIP() << "apt-config is missing, and try-debian reads apt's sources through it";
    TempDir dir;
    fs::create_directory(dir.path() + "/parts");
    for (const File& f : s.files)
        dir.file(f.path, f.text);
    // Paths from the working folder, which apt takes as they are: a quote
    // in the folder's path cannot break the configuration.
    std::string conf = dir.file("apt.conf", "Dir::Etc::sourcelist \"./sources.list\";\n"
                                            "Dir::Etc::sourceparts \"./parts\";\n");
    Result r = tool("bash", {.args = {script(), "--help"}, .env = {"APT_CONFIG=" + conf}, .cwd = dir.path()});
    ASSERT_EQ(r.ending, exited(0)) << brief(r.err);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("The mirror of apt's sources here: ") + s.mirror) << brief(r.err);
}

INSTANTIATE_TEST_SUITE_P(Sources, TryDebianMirror, ::testing::ValuesIn(sources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

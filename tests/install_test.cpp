// Installing: a staged install that runs, clean manual pages, a Debian package.
#include "programs.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

// The user's install record, which the README's uninstall recipe reads:
// whatever a test installs, the record must stay as it was.
class RecordUnchanged {
public:
    RecordUnchanged() : before_(read()) {}
    ~RecordUnchanged() { EXPECT_EQ(read(), before_) << record() << " was changed by the test's install"; }
    RecordUnchanged(const RecordUnchanged&) = delete;
    RecordUnchanged& operator=(const RecordUnchanged&) = delete;

private:
    static std::string record() { return std::string(paths::build_dir) + "/install_manifest.txt"; }
    static std::string read() { return fs::exists(record()) ? slurp(record()) : "(none)"; }
    std::string before_;
};

TEST(Install, StagedInstallRunsAndItsPagesAreLintClean)
{
    RecordUnchanged record;
    TempDir stage, data;
    Result inst =
        tool(paths::cmake, {.args = {"--install", paths::build_dir, "--component", "ferry", "--prefix", "/opt/ferry"},
                            .env = {"DESTDIR=" + stage.path()}});
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    EXPECT_TRUE(fs::exists(stage.path() + "/opt/ferry/share/doc/ferry/copyright"));
    std::string input = every_byte(2053);
    std::string path = data.file("input", input);
    for (const FerryProgram& program : ferry_programs) {
        std::string bin = stage.path() + "/opt/ferry/bin/" + program.name;
        std::string page = stage.path() + "/opt/ferry/share/man/man1/" + program.name + ".1.gz";
        ASSERT_TRUE(fs::exists(bin)) << bin;
        ASSERT_TRUE(fs::exists(page)) << page;

        Launch launch;
        launch.args = {path};
        Result r = run(bin, launch);
        EXPECT_EQ(r.ending, exited(0)) << program.name;
        EXPECT_EQ(byte_difference(r.out, input), "") << program.name;
        EXPECT_EQ(first_difference(r.calls, simulate_file(program, 2053)), "") << program.name;

        Result text = tool("gzip", {.args = {"-dc", page}});
        ASSERT_EQ(text.ending, exited(0)) << page << ": " << brief(text.err);
        std::string source = data.file(std::string(program.name) + ".1", text.out);
        Result lint = tool("groff", {.args = {"-man", "-ww", "-z", source}});
        EXPECT_EQ(lint.ending, exited(0)) << program.name;
        EXPECT_EQ(brief(lint.out + lint.err), "") << program.name;
    }
}

// Builds the Debian package in dir; the .deb's path, or "" after a failure.
std::string make_package(const TempDir& dir)
{
    Result pack =
        tool(paths::cpack,
             {.args = {"-G", "DEB", "--config", std::string(paths::build_dir) + "/CPackConfig.cmake", "-B", dir.path()},
              .cwd = dir.path()});
    EXPECT_EQ(pack.ending, exited(0)) << brief(pack.out + pack.err);
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".deb")
            return e.path();
    ADD_FAILURE() << "cpack made no .deb: " << brief(pack.out + pack.err);
    return "";
}

// Entries of `dpkg-deb -c` whose modes are not a package's usual ones.
std::string odd_modes(const std::string& listing)
{
    std::istringstream in(listing);
    size_t odd = 0;
    std::string first;
    for (std::string line; std::getline(in, line);) {
        std::string mode = line.substr(0, line.find(' '));
        bool usual = mode[0] == 'd' ? mode == "drwxr-xr-x" : mode == "-rw-r--r--" || mode == "-rwxr-xr-x";
        if (!usual && odd++ == 0)
            first = line;
    }
    if (odd == 0)
        return "";
    return std::to_string(odd) + " entries have modes other than 0755 for a folder and 0644 or 0755 for a file; " +
           "the first: " + first;
}

TEST(Package, HoldsTheProgramsAndPagesWithTheUsualModes)
{
    RecordUnchanged record;
    TempDir out;
    std::string deb = make_package(out);
    ASSERT_FALSE(deb.empty());

    Result list = tool("dpkg-deb", {.args = {"-c", deb}});
    ASSERT_EQ(list.ending, exited(0)) << brief(list.err);
    auto holds = [&](const std::string& path) { return list.out.find(" ./" + path + "\n") != std::string::npos; };
    for (const FerryProgram& program : ferry_programs) {
        EXPECT_TRUE(holds(std::string("usr/bin/") + program.name)) << program.name << " is missing";
        EXPECT_TRUE(holds(std::string("usr/share/man/man1/") + program.name + ".1.gz"))
            << program.name << "'s page is missing";
    }
    for (const char* doc : {"copyright", "changelog.gz"})
        EXPECT_TRUE(holds(std::string("usr/share/doc/ferry/") + doc)) << doc << " is missing";
    EXPECT_EQ(odd_modes(list.out), "");
    for (const char* field : {"Package", "Version", "Architecture", "Maintainer", "Description", "Section"}) {
        Result f = tool("dpkg-deb", {.args = {"-f", deb, field}});
        EXPECT_EQ(f.ending, exited(0)) << field;
        EXPECT_GT(f.out.size(), 1u) << field << " is empty";
    }
}

TEST(Package, PassesLintian)
{
    if (find_tool("lintian").empty())
        GTEST_SKIP() << "lintian is missing; the maintainer's checks install it: scripts/deps check "
                        "(or apt-get install lintian)";
    RecordUnchanged record;
    TempDir out, lintian_tmp;
    std::string deb = make_package(out);
    ASSERT_FALSE(deb.empty());
    // Errors and warnings fail; notes do not.  lintian's own temporary
    // files go where the case's go.
    Result lint =
        tool("lintian", {.args = {"--fail-on", "error,warning", deb}, .env = {"TMPDIR=" + lintian_tmp.path()}});
    EXPECT_EQ(lint.ending, exited(0)) << brief(lint.out + lint.err);
    std::istringstream lines(lint.out);
    size_t flagged = 0;
    std::string first;
    for (std::string line; std::getline(lines, line);)
        if ((line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) && flagged++ == 0)
            first = line;
    EXPECT_EQ(flagged, 0u) << "errors and warnings; the first: " << first;
}

}  // namespace

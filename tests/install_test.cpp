// Installing: a staged install that runs, clean manual pages, a Debian package.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

// The user's install record, which the README's uninstall recipe reads:
// whatever a test installs, the record must stay as it was.
class RecordUnchanged {
public:
    RecordUnchanged() : before_(read()) {}
    ~RecordUnchanged() { EXPECT_EQ(read(), before_) << record << " was changed by the test's install"; }
    RecordUnchanged(const RecordUnchanged&) = delete;
    RecordUnchanged& operator=(const RecordUnchanged&) = delete;

private:
    static constexpr const char* record = FERRY_BUILD_DIR "/install_manifest.txt";
    static std::string read() { return fs::exists(record) ? slurp(record) : "(none)"; }
    std::string before_;
};

TEST(Install, StagedInstallRunsAndItsPagesAreLintClean)
{
    RecordUnchanged record;
    TempDir stage, data;
    Shell inst = sh("DESTDIR=" + stage.path() +
                    " '" CMAKE_COMMAND "' --install '" FERRY_BUILD_DIR "' --component ferry --prefix /opt/ferry");
    ASSERT_EQ(inst.status, 0) << inst.out;
    EXPECT_TRUE(fs::exists(stage.path() + "/opt/ferry/share/doc/ferry/copyright"));
    std::string input = every_byte(2053);
    std::string path = data.file("input", input);
    for (const FerryProgram& p : ferry_programs) {
        const char* program = p.name;
        std::string bin = stage.path() + "/opt/ferry/bin/" + program;
        std::string page = stage.path() + "/opt/ferry/share/man/man1/" + program + ".1.gz";
        ASSERT_TRUE(fs::exists(bin)) << bin;
        ASSERT_TRUE(fs::exists(page)) << page;

        Launch launch;
        launch.args = {path};
        Result r = run(bin, launch);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(byte_difference(r.out, input), "") << program;
        EXPECT_EQ(first_difference(r.calls, simulate_file(p, 2053)), "") << program;

        Shell lint = sh("gzip -dc '" + page + "' | groff -man -ww -z");
        EXPECT_EQ(lint.status, 0) << program << ": " << lint.out;
        EXPECT_EQ(lint.out, "") << program;
    }
}

TEST(Package, DebianPackageHoldsTheProgramsAndPagesAndPassesLintian)
{
    RecordUnchanged record;
    TempDir out;
    Shell pack =
        sh("cd '" + out.path() +
           "' && '" CPACK_COMMAND "' -G DEB --config '" FERRY_BUILD_DIR "/CPackConfig.cmake' -B '" + out.path() + "'");
    ASSERT_EQ(pack.status, 0) << pack.out;
    std::string deb;
    for (const auto& e : fs::directory_iterator(out.path()))
        if (e.path().extension() == ".deb")
            deb = e.path();
    ASSERT_FALSE(deb.empty()) << pack.out;

    Shell list = sh("dpkg-deb -c '" + deb + "'");
    ASSERT_EQ(list.status, 0) << list.out;
    for (const FerryProgram& p : ferry_programs) {
        const char* program = p.name;
        EXPECT_NE(list.out.find(std::string(" ./usr/bin/") + program + "\n"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(std::string(" ./usr/share/man/man1/") + program + ".1.gz\n"), std::string::npos)
            << list.out;
    }
    for (const char* doc : {"copyright", "changelog.gz"})
        EXPECT_NE(list.out.find(std::string(" ./usr/share/doc/ferry/") + doc + "\n"), std::string::npos) << list.out;
    for (const char* field : {"Package", "Version", "Architecture", "Maintainer", "Description", "Section"}) {
        Shell f = sh("dpkg-deb -f '" + deb + "' " + field);
        EXPECT_EQ(f.status, 0) << field;
        EXPECT_GT(f.out.size(), 1u) << field << " is empty";
    }

    // Errors and warnings fail; notes do not.
    if (sh("command -v lintian").status != 0)
        GTEST_SKIP() << "lintian is missing; the maintainer's checks install it: scripts/deps check "
                        "(or apt-get install lintian)";
    Shell lint = sh("lintian --fail-on error,warning '" + deb + "'");
    EXPECT_EQ(lint.status, 0) << lint.out;
    for (const char* tag : {"\nE: ", "\nW: "})
        EXPECT_EQ(("\n" + lint.out).find(tag), std::string::npos) << lint.out;
}

}  // namespace

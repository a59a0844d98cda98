// A staged install of the build tree, and the user's record left alone.
#include "stage.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace ferry_test {

namespace {

std::string record()
{
    return std::string(paths::build_dir) + "/install_manifest.txt";
}

std::string read_record()
{
    // A missing record reads as (none), so one that the install creates or removes counts as a
    // change too.
    return fs::exists(record()) ? slurp(record()) : "(none)";
}

}  // namespace

RecordUnchanged::RecordUnchanged() : before_(read_record()) {}

RecordUnchanged::~RecordUnchanged()
{
    EXPECT_EQ(read_record(), before_) << record() << " was changed by the test's install";
}

Result staged_install(const TempDir& stage, const std::string& prefix)
{
    // CMake puts DESTDIR before the prefix, so /usr lands in the stage's own usr. With a component
    // named, the manifest it writes is install_manifest_ferry.txt, not the record.
    return tool(paths::cmake, {.args = {"--install", paths::build_dir, "--component", "ferry", "--prefix", prefix},
                               .env = {"DESTDIR=" + stage.path()}});
}

}  // namespace ferry_test

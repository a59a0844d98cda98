/*
 * Leaves a file for each skipped case in the folder that FERRY_TEST_SKIPS names. A GoogleTest
 * listener forgets the old reason as a case starts, gathers skip messages while it runs, and
 * writes them once it has ended.
 */
#include "skips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

namespace ferry_test {

namespace {

namespace fs = std::filesystem;

class SkipRecorder : public ::testing::EmptyTestEventListener {
public:
    explicit SkipRecorder(fs::path dir) : dir_(std::move(dir)) {}

private:
    void OnTestStart(const ::testing::TestInfo& /*info*/) override { why_.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult& part) override
    {
        if (part.skipped())
            why_ += (why_.empty() ? "" : "\n") + std::string(part.message());
    }

    // One file a case, named as the case with '/' as '%': its name, then
    // its reason.
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        // GoogleTest does not count a case that skipped and also failed as Skipped(), so it leaves
        // no file.
        if (!info.result()->Skipped())
            return;
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        std::string file = name;
        // A slash would name a subfolder: Sizes/Copy.Runs/0 becomes Sizes%Copy.Runs%0.
        std::replace(file.begin(), file.end(), '/', '%');
        std::error_code ec;
        fs::create_directories(dir_, ec);
        std::ofstream out(dir_ / file);
        out << name << "\n" << (why_.empty() ? "(it gave no reason)" : why_) << "\n";
        if (!out.flush())
            std::cerr << "ferry_tests: cannot record the reason of the skip in " << (dir_ / file).string() << "\n";
    }

    fs::path dir_;
    std::string why_;
};

}  // namespace

void record_skips()
{
    const char* dir = std::getenv("FERRY_TEST_SKIPS");
    // Made absolute now, so that a later change of folder does not move it. The listener list owns
    // the recorder and deletes it.
    if (dir && *dir)
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(fs::absolute(dir)));
}

}  // namespace ferry_test

// The manual pages as a reader sees them.
#include "pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace ferry_test {

std::string rendered_page(const std::string& path, const TempDir& dir)
{
    std::string source = path;
    if (fs::path(path).extension() == ".gz") {
        Result text = tool("gzip", {.args = {"-dc", path}});
        EXPECT_EQ(text.ending, exited(0)) << path << ": " << brief(text.err);
        if (text.ending != exited(0))
            return "";
        // stem() takes off only the last extension, so ferry.1.gz is unpacked as ferry.1 in dir,
        // and groff reads that copy.
        source = dir.file(fs::path(path).stem().string(), text.out);
    }
    // -t runs tbl for the tables. The -P options go to grotty, which then prints no escapes,
    // overstrikes or underlines, so a heading comes out as plain text that section can compare.
    Result page = tool("groff", {.args = {"-t", "-man", "-Tascii", "-P-cbou", "-rLL=300n", "-rHY=0", source}});
    EXPECT_EQ(page.ending, exited(0)) << path << ": " << brief(page.err);
    return page.ending == exited(0) ? page.out : "";
}

std::string section(const std::string& page, const std::string& heading)
{
    std::istringstream lines(page);
    std::string body;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        bool at_margin = !line.empty() && line[0] != ' ';
        if (at_margin && inside)
            break;
        if (inside) {
            std::istringstream words(line);
            for (std::string word; words >> word;)
                body += (body.empty() ? "" : " ") + word;
        }
        // Set last, so that the heading itself is neither collected nor taken for the next one.
        // Without a matching heading the body stays empty.
        inside = inside || line == heading;
    }
    return body;
}

}  // namespace ferry_test

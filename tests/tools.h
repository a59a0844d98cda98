// Finding the tools and the programs, each failure with its real cause.
#ifndef FERRY_TESTS_TOOLS_H
#define FERRY_TESTS_TOOLS_H

#include <string>

namespace ferry_test {

// Why this user may not run the file at path, or "".
std::string cannot_run(const std::string& path);
// The tool's path, or a HarnessError saying why it cannot be run.
std::string need_tool(const std::string& name);
// Why uid 65534 cannot enter dir and run a file in it, or "".
std::string closed_to_others(const std::string& dir);

}  // namespace ferry_test

#endif

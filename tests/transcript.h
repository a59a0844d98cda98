// What an example shows against what its commands print: the lines that a
// block shows after a command, "..." standing for any lines, with what must
// vary from run to run masked alike on both sides.
#ifndef FERRY_TESTS_TRANSCRIPT_H
#define FERRY_TESTS_TRANSCRIPT_H

#include <string>
#include <vector>

namespace ferry_test {

std::vector<std::string> lines_of(const std::string& text);

// The text, indented, and cut short where it runs long.
std::string indented(const std::string& text);
std::string indented(const std::vector<std::string>& lines);

// "" when what a block shows matches what its command printed; else both,
// and where they part when no "..." could stand for some of the lines.
std::string transcript_difference(const std::vector<std::string>& shown, const std::string& printed);

}  // namespace ferry_test

#endif

// What an example shows against what its commands print.
#include "transcript.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace ferry_test {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string indented(const std::string& text)
{
    constexpr size_t most = 30;
    std::vector<std::string> lines = lines_of(text);
    std::string out;
    for (size_t i = 0; i < lines.size() && i < most; i++)
        out += "    " + lines[i] + "\n";
    if (lines.size() > most)
        out += "    (and " + std::to_string(lines.size() - most) + " lines more)\n";
    return out.empty() ? "    (nothing)\n" : out;
}

std::string indented(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return indented(text);
}

namespace {

// Addresses, and strace -c's times; its counts of calls and errors stay.
std::string masked(const std::string& line)
{
    static const std::regex address("0x[0-9a-fA-F]+");
    static const std::regex times(R"(^ *[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+ +[0-9]+ )");
    return std::regex_replace(std::regex_replace(line, times, "<times> "), address, "0x<address>");
}

// Whether the shown lines from s on match the printed ones from p on.
bool matches(const std::vector<std::string>& shown, size_t s, const std::vector<std::string>& printed, size_t p)
{
    if (s == shown.size())
        return p == printed.size();
    if (shown[s] == "...") {
        for (size_t skip = p; skip <= printed.size(); skip++)
            if (matches(shown, s + 1, printed, skip))
                return true;
        return false;
    }
    return p < printed.size() && masked(shown[s]) == masked(printed[p]) && matches(shown, s + 1, printed, p + 1);
}

// Where what a block shows parts from what was printed, when it holds no
// "..." that could stand for some of the lines.
std::string parting(const std::vector<std::string>& shown, const std::vector<std::string>& printed)
{
    if (std::find(shown.begin(), shown.end(), "...") != shown.end())
        return "";
    for (size_t i = 0; i < shown.size() || i < printed.size(); i++) {
        if (i == printed.size())
            return " (it printed " + std::to_string(i) + " of the " + std::to_string(shown.size()) + " lines shown)";
        if (i == shown.size())
            return " (it printed more than the " + std::to_string(i) + " lines shown)";
        if (masked(shown[i]) != masked(printed[i]))
            return " (line " + std::to_string(i + 1) + " differs, with times and addresses masked)";
    }
    return "";
}

}  // namespace

std::string transcript_difference(const std::vector<std::string>& shown, const std::string& printed)
{
    std::vector<std::string> lines = lines_of(printed);
    if (matches(shown, 0, lines, 0))
        return "";
    return "it shows\n" + indented(shown) + "but the command printed" + parting(shown, lines) + "\n" +
           indented(printed);
}

}  // namespace ferry_test

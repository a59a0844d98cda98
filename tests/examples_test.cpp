// The examples of the README and of the manual pages, run as a user types
// them: each block in a fresh folder, through sh, with the programs found on
// PATH, first in the build tree and then in a staged install.  What a
// block shows is compared with what its commands print (tests/transcript.cpp,
// whose own cases are tests/transcript_test.cpp).
//
// A block is a transcript: "$ " starts a command, "> " continues it, and
// the lines up to the next command are what it prints; a line "..." stands
// for any lines.  A block marked as a sketch in its source (the README's
// <!-- sketch: why --> before its fence, a page's .\" sketch: why before
// its .EX) shows no transcript: its commands run all the same, and each must
// succeed.
#include "programs.h"
#include "stage.h"
#include "transcript.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

struct Step {
    std::string command;             // without its prompts, lines joined by newlines
    std::vector<std::string> shown;  // what the block shows it print
};

struct Block {
    std::string where;  // the file, and the line that the block starts at
    bool sketch = false;
    std::vector<Step> steps;
    std::string unreadable;  // why the block cannot be read, or ""
};

// One line of a block into its steps.
void add_line(Block& block, const std::string& line)
{
    if (line.rfind("$ ", 0) == 0)
        block.steps.push_back({.command = line.substr(2), .shown = {}});
    else if (block.steps.empty())
        block.unreadable = "it shows output before its first command: " + line;
    else if (line.rfind("> ", 0) == 0 && block.steps.back().shown.empty())
        block.steps.back().command += "\n" + line.substr(2);
    else
        block.steps.back().shown.push_back(line);
}

bool marks_sketch(const std::string& line, const std::string& marker)
{
    return line.rfind(marker, 0) == 0;
}

// The README's console blocks.
std::vector<Block> readme_blocks(const std::string& path)
{
    std::vector<std::string> lines = lines_of(slurp(path));
    std::vector<Block> blocks;
    std::string before;  // the last line that is not blank
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] != "```console") {
            if (!lines[i].empty())
                before = lines[i];
            continue;
        }
        Block block{.where = "README.md, the console block at line " + std::to_string(i + 1),
                    .sketch = marks_sketch(before, "<!-- sketch"),
                    .steps = {},
                    .unreadable = ""};
        for (i++; i < lines.size() && lines[i].rfind("```", 0) != 0; i++)
            add_line(block, lines[i]);
        blocks.push_back(block);
        before.clear();
    }
    return blocks;
}

// A line of roff text as the reader sees it; "" in why when it holds an
// escape that these pages do not use.
std::string roff_text(const std::string& line, std::string& why)
{
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"},   {"\\&", ""},  {"\\e", "\\"}, {"\\\\", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ti", "~"},
        {"\\(ha", "^"}, {"\\ ", " "}, {"\\~", " "},  {"\\fB", ""},   {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},
    };
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '\\') {
            out += line[i++];
            continue;
        }
        bool known = false;
        for (const auto& [from, to] : escapes) {
            if (line.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                known = true;
                break;
            }
        }
        if (!known) {
            why = "the escape " + line.substr(i, 4) + " in: " + line;
            return "";
        }
    }
    return out;
}

// The .EX blocks of a page's EXAMPLES and CAVEATS.
std::vector<Block> page_blocks(const std::string& name, const std::string& source)
{
    std::vector<std::string> lines = lines_of(source);
    std::vector<Block> blocks;
    std::string section;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            section.erase(std::remove(section.begin(), section.end(), '"'), section.end());
        }
        if (line != ".EX" || (section != "EXAMPLES" && section != "CAVEATS"))
            continue;
        std::string where = name;
        where.append(", ").append(section).append(", the example at line ").append(std::to_string(i + 1));
        Block block{.where = where,
                    .sketch = i > 0 && marks_sketch(lines[i - 1], ".\\\" sketch"),
                    .steps = {},
                    .unreadable = ""};
        for (i++; i < lines.size() && lines[i] != ".EE"; i++) {
            if (lines[i].rfind(".\\\"", 0) == 0)
                continue;
            if (lines[i].rfind('.', 0) == 0 || lines[i].rfind('\'', 0) == 0) {
                block.unreadable = "it holds the request " + lines[i];
                break;
            }
            std::string why;
            std::string text = roff_text(lines[i], why);
            if (!why.empty()) {
                block.unreadable = why;
                break;
            }
            add_line(block, text);
        }
        blocks.push_back(block);
    }
    return blocks;
}

const std::string step_mark = "@ferry-example-step-status@";

// Runs the block in a fresh folder with bin first on PATH; "" when it
// printed what it shows, else which command parted from it and how.
std::string run_block(const Block& block, const std::string& bin)
{
    if (!block.unreadable.empty())
        return block.where + ": the runner cannot read it: " + block.unreadable;
    if (block.steps.empty())
        return block.where + ": it holds no command";
    // The shell's standard error goes where its output goes, as on a
    // terminal; after each command, a line with its status.
    std::string script = block.sketch ? "exec 2>&1\nset -e\n" : "exec 2>&1\n";
    for (const Step& step : block.steps)
        script += step.command + "\nprintf '%s %d\\n' " + step_mark + " \"$?\"\n";
    TempDir fresh;
    const char* path = std::getenv("PATH");
    Result r = tool("sh", {.args = {"-c", script},
                           .env = {"PATH=" + bin + ":" + (path && *path ? path : "/usr/bin:/bin")},
                           .cwd = fresh.path()});
    std::string rest = r.out + r.err;
    static const std::regex mark_re(step_mark + " ([0-9]+)\n");
    for (const Step& step : block.steps) {
        std::smatch m;
        bool ended = !std::regex_search(rest, m, mark_re);
        std::string printed = ended ? rest : m.prefix().str();
        std::ostringstream ending;
        ending << r.ending;
        if (ended)
            return block.where + ": the shell " + ending.str() + " in\n" + indented("$ " + step.command) +
                   "which printed\n" + indented(printed) +
                   (block.sketch ? "It is a sketch, whose every command must succeed.\n" : "");
        if (block.sketch && m[1] != "0")
            return block.where + " (a sketch): this command ended with status " + m[1].str() + ":\n" +
                   indented("$ " + step.command) + "and printed\n" + indented(printed);
        if (std::string differs = block.sketch ? "" : transcript_difference(step.shown, printed); !differs.empty())
            return block.where + ": after\n" + indented("$ " + step.command) + differs;
        rest = m.suffix().str();
    }
    return "";
}

struct Page {
    std::string name;    // as a reader names it: ferry1(1)
    std::string source;  // its roff text
};

// "ferry1.1" or "ferry1.1.gz" as ferry1(1); "" for any other file.
std::string page_name(const fs::path& file)
{
    static const std::regex page_re(R"(([a-z0-9_]+)\.([1-9])(\.gz)?)");
    std::smatch m;
    std::string base = file.filename().string();
    return std::regex_match(base, m, page_re) ? m[1].str() + "(" + m[2].str() + ")" : "";
}

// Checks every block of the README and of the pages, run with bin first on
// PATH; every program's page must have examples, and any other page's run
// too.
void check_examples(const std::vector<Page>& pages, const std::string& bin)
{
    std::vector<Block> blocks = readme_blocks(std::string(paths::source_dir) + "/README.md");
    EXPECT_FALSE(blocks.empty()) << "README.md has no console block";
    for (const Page& page : pages) {
        std::vector<Block> own = page_blocks(page.name, page.source);
        blocks.insert(blocks.end(), own.begin(), own.end());
    }
    for (const FerryProgram& program : ferry_programs) {
        std::string name = std::string(program.name) + "(1)";
        size_t found = 0;
        for (const Page& page : pages)
            found += page.name == name ? page_blocks(page.name, page.source).size() : 0;
        EXPECT_GT(found, 0u) << name << " is not among the pages, or has no example";
    }
    for (const Block& block : blocks)
        if (std::string failed = run_block(block, bin); !failed.empty())
            ADD_FAILURE() << failed;
}

TEST(Examples, RunAsWrittenWithTheBuildTree)
{
    std::vector<Page> pages;
    for (const auto& e : fs::directory_iterator(std::string(paths::build_dir) + "/man")) {
        std::string name = page_name(e.path());
        if (!name.empty() && e.path().extension() != ".gz")
            pages.push_back({.name = name, .source = slurp(e.path())});
    }
    check_examples(pages, paths::bin_dir);
}

TEST(Install, ExamplesRunAsWrittenFromAStagedInstall)
{
    RecordUnchanged record;
    TempDir stage;
    Result inst = staged_install(stage, "/usr");
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    std::vector<Page> pages;
    for (const auto& e : fs::recursive_directory_iterator(stage.path() + "/usr/share/man")) {
        std::string name = page_name(e.path());
        if (name.empty() || e.path().extension() != ".gz")
            continue;
        Result text = tool("gzip", {.args = {"-dc", e.path()}});
        ASSERT_EQ(text.ending, exited(0)) << e.path() << ": " << brief(text.err);
        pages.push_back({.name = name, .source = text.out});
    }
    check_examples(pages, stage.path() + "/usr/bin");
}

// The README's first build, as a new user runs it on a machine without
// GoogleTest: the block after its command shows, after any lines, the
// programs built last and the table that the new ferry3 copies.  A build
// without the tests makes the programs alone, so that nothing else is
// built among them.
TEST(Examples, FirstBuildMakesWhatTheReadmeShows)
{
    std::vector<std::string> lines = lines_of(slurp(std::string(paths::source_dir) + "/README.md"));
    auto command = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.ends_with("build/ferry3 programs.tsv"); });
    ASSERT_NE(command, lines.end()) << "README.md has no command that builds the programs and runs ferry3";
    auto open = std::find(command, lines.end(), "```text");
    ASSERT_TRUE(open != lines.end() && open + 1 != lines.end() && open[1] == "...")
        << "no text block starting with ... follows the README's first build";
    const std::string built = "[100%] Built target ";
    std::set<std::string> shown_built;
    std::string shown_table;
    for (auto line = open + 2; line != lines.end() && *line != "```"; ++line) {
        if (line->rfind(built, 0) == 0 && shown_table.empty())
            shown_built.insert(line->substr(built.size()));
        else
            shown_table += *line + "\n";
    }
    std::set<std::string> programs;
    for (const FerryProgram& program : ferry_programs)
        programs.insert(program.name);
    EXPECT_EQ(shown_built, programs) << "the README shows targets other than the programs built last";

    TempDir build;
    Result configured =
        tool(paths::cmake, {.args = {"-S", paths::source_dir, "-B", build.path(), "-DFERRY_TESTS=OFF"}});
    ASSERT_EQ(configured.ending, exited(0)) << brief(configured.out + configured.err);
    Result made = tool(paths::cmake, {.args = {"--build", build.path()}});
    ASSERT_EQ(made.ending, exited(0)) << brief(made.out + made.err);
    std::set<std::string> executables;
    for (const auto& entry : fs::directory_iterator(build.path()))
        if (entry.is_regular_file() && (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
            executables.insert(entry.path().filename().string());
    EXPECT_EQ(executables, programs) << "a build without the tests makes other programs too";
    Result copied = tool(build.path() + "/ferry3", {.args = {std::string(paths::source_dir) + "/programs.tsv"}});
    EXPECT_EQ(copied.ending, exited(0)) << brief(copied.err);
    EXPECT_EQ(copied.out, shown_table) << "the README's table of programs";
}

}  // namespace

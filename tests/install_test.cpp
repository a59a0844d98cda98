// Installing: a staged install that runs, clean manual pages, a Debian package.
#include "pages.h"
#include "programs.h"
#include "stage.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

using namespace ferry_test;
namespace fs = std::filesystem;

namespace {

TEST(Install, StagedInstallRunsAndItsPagesAreLintClean)
{
    RecordUnchanged record;
    TempDir stage, data;
    Result inst = staged_install(stage, "/opt/ferry");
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

// ferry(7) is installed beside the programs' pages and renders clean; it
// names every program of the table, and every program's page names it.
TEST(Install, OverviewPageNamesEveryProgramAndEachNamesIt)
{
    RecordUnchanged record;
    TempDir stage, data;
    Result inst = staged_install(stage, "/usr");
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    const std::string man = stage.path() + "/usr/share/man/";
    std::string overview = man + "man7/ferry.7.gz";
    ASSERT_TRUE(fs::exists(overview)) << overview;

    Result text = tool("gzip", {.args = {"-dc", overview}});
    ASSERT_EQ(text.ending, exited(0)) << brief(text.err);
    Result lint = tool("groff", {.args = {"-t", "-man", "-ww", "-z", data.file("ferry.7", text.out)}});
    EXPECT_EQ(lint.ending, exited(0));
    EXPECT_EQ(brief(lint.out + lint.err), "") << "groff's warnings on ferry(7)";

    std::string page = rendered_page(overview, data);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(section(page, "NAME").rfind("ferry - ", 0), 0u) << "ferry(7)'s NAME: " << section(page, "NAME");
    std::string description = section(page, "DESCRIPTION");
    std::string see_also = section(page, "SEE ALSO");
    for (const FerryProgram& program : ferry_programs) {
        std::string name = program.name;
        EXPECT_NE(description.find(name), std::string::npos) << "ferry(7)'s DESCRIPTION does not name " << name;
        EXPECT_NE(see_also.find(name + "(1)"), std::string::npos) << "ferry(7)'s SEE ALSO does not name " << name;
        std::string own = rendered_page(man + "man1/" + (name + ".1.gz"), data);
        EXPECT_NE(section(own, "SEE ALSO").find("ferry(7)"), std::string::npos)
            << name << "(1)'s SEE ALSO does not name ferry(7): " << section(own, "SEE ALSO");
    }
}

// `man ferry` finds the overview, as a user types it, once the install's
// pages are on MANPATH.
TEST(Install, ManFerryFindsTheOverview)
{
    if (find_tool("man").empty())
        GTEST_SKIP() << "man is missing (scripts/deps test installs man-db)";
    RecordUnchanged record;
    TempDir stage;
    Result inst = staged_install(stage, "/usr");
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    const std::string manpath = "MANPATH=" + stage.path() + "/usr/share/man";
    Result where = tool("man", {.args = {"-w", "ferry"}, .env = {manpath}});
    ASSERT_EQ(where.ending, exited(0)) << "man -w ferry: " << brief(where.err);
    EXPECT_EQ(where.out, stage.path() + "/usr/share/man/man7/ferry.7.gz\n");
    Result page = tool("man", {.args = {"ferry"}, .env = {manpath, "MANPAGER=cat", "MANWIDTH=80"}});
    EXPECT_EQ(page.ending, exited(0)) << brief(page.err);
    EXPECT_EQ(page.out.rfind("FERRY(7)", 0), 0u) << "man ferry shows: " << brief(page.out);
    EXPECT_EQ(brief(page.err), "") << "man ferry's warnings";
}

// The paths under a folder, relative to it, sorted.
std::vector<std::string> paths_under(const std::string& root)
{
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(e.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string joined(const std::vector<std::string>& names, const std::string& between)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : between) + name;
    return text;
}

// The paths of a that b lacks, both sorted, as one line.
std::string lacking(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> only;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    return joined(only, " ");
}

// scripts/uninstall -n names every file and every directory that the
// removal then takes, and removes nothing itself; a changed file and a
// file that the install did not write stay, and so do their folders; each
// run's last line counts what went and names the prefix.  The record is
// the one a full install into the stage would write: the folders it made,
// deepest first, then each file with its sum.
TEST(Install, UninstallDryRunNamesEveryPathTheRemovalTakes)
{
    RecordUnchanged record;
    TempDir stage, build;
    Result inst = staged_install(stage, "/opt/ferry");
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    const std::string root = stage.path() + "/opt";
    std::vector<std::string> dirs{root}, files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory())
            dirs.push_back(e.path().string());
        else
            files.push_back(e.path().string());
    }
    std::sort(dirs.rbegin(), dirs.rend());
    std::string text = "destdir " + stage.path() + "\nprefix /opt/ferry\n";
    for (const std::string& dir : dirs)
        text += "dir " + dir + "\n";
    for (const std::string& file : files) {
        // From the stage, so that no odd character of TMPDIR's path reaches its output.
        Result sum = tool("sha256sum", {.args = {fs::relative(file, stage.path()).string()}, .cwd = stage.path()});
        ASSERT_EQ(sum.ending, exited(0)) << brief(sum.err);
        text += "file " + sum.out.substr(0, sum.out.find(' ')) + " " + file + "\n";
    }
    build.file("install_record.txt", text);
    const std::string changed = std::string("opt/ferry/bin/") + ferry_programs[0].name;
    std::string program = slurp(stage.path() + "/" + changed);
    stage.file(changed, program + "changed", 0755);
    stage.file("opt/ferry/share/doc/notes", "mine\n");

    const std::string uninstall = std::string(paths::source_dir) + "/scripts/uninstall";
    const std::vector<std::string> before = paths_under(stage.path());
    Result dry = tool(uninstall, {.args = {"-n", build.path()}});
    ASSERT_EQ(dry.ending, exited(0)) << brief(dry.out + dry.err);
    EXPECT_EQ(lacking(before, paths_under(stage.path())), "") << "uninstall -n removed these";
    std::vector<std::string> named;
    std::istringstream lines(dry.out);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(" -- " + stage.path() + "/");
        if (line.rfind("would: ", 0) == 0 && at != std::string::npos)
            named.push_back(line.substr(at + 5 + stage.path().size()));
    }
    std::sort(named.begin(), named.end());

    Result real = tool(uninstall, {.args = {build.path()}});
    ASSERT_EQ(real.ending, exited(0)) << brief(real.out + real.err);
    const std::vector<std::string> after = paths_under(stage.path());
    std::vector<std::string> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    EXPECT_EQ(lacking(removed, named), "") << "uninstall removed these, which uninstall -n did not name";
    EXPECT_EQ(lacking(named, removed), "") << "uninstall -n named these, which uninstall did not remove";
    // Each run ends on one line that counts what went, by kind, and names
    // the prefix where it was.
    size_t gone_files = 0;
    for (const std::string& path : removed)
        gone_files += std::count(files.begin(), files.end(), stage.path() + "/" + path);
    const std::string counts = std::to_string(gone_files) + " files and " +
                               std::to_string(removed.size() - gone_files) + " directories under " + stage.path() +
                               "/opt/ferry\n";
    EXPECT_EQ(real.out, "uninstall: removed " + counts);
    const size_t last = dry.out.rfind('\n', dry.out.size() - 2);
    EXPECT_EQ(dry.out.substr(last == std::string::npos ? 0 : last + 1), "uninstall: would remove " + counts);
    std::vector<std::string> kept{"opt",
                                  "opt/ferry",
                                  "opt/ferry/bin",
                                  changed,
                                  "opt/ferry/share",
                                  "opt/ferry/share/doc",
                                  "opt/ferry/share/doc/notes"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(lacking(after, kept), "") << "uninstall left these";
    EXPECT_EQ(lacking(kept, after), "") << "uninstall removed these, which were changed or not the install's";
}

// The programs' names in the table's order.
std::vector<std::string> program_names()
{
    std::vector<std::string> names;
    for (const FerryProgram& program : ferry_programs)
        names.emplace_back(program.name);
    return names;
}

// The names as a reader says them: "a", "a and b", "a, b and c".
std::string in_words(const std::vector<std::string>& names)
{
    std::string words;
    for (size_t i = 0; i < names.size(); i++)
        words += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return words;
}

// Each page's SEE ALSO names every other program of the table, once each,
// and never its own; its examples name the programs in words and loop over
// them as a shell's words; nothing is left unfilled.  The expected names
// come from the table, the text from the installed pages as groff renders
// them: not from the variables that made the pages.
TEST(Install, PagesNameTheOtherProgramsAndListThemAll)
{
    RecordUnchanged record;
    TempDir stage, data;
    Result inst = staged_install(stage, "/usr");
    ASSERT_EQ(inst.ending, exited(0)) << brief(inst.out + inst.err);
    const std::vector<std::string> names = program_names();
    const std::regex program_ref("ferry[0-9]+\\(1\\)");
    for (const std::string& name : names) {
        std::string page = rendered_page(stage.path() + "/usr/share/man/man1/" + name + ".1.gz", data);
        ASSERT_FALSE(page.empty()) << name;

        std::vector<std::string> siblings;
        for (const std::string& other : names)
            if (other != name)
                siblings.push_back(other + "(1)");
        std::string see_also = section(page, "SEE ALSO");
        std::vector<std::string> named;
        for (std::sregex_iterator it(see_also.begin(), see_also.end(), program_ref), end; it != end; ++it)
            named.push_back(it->str());
        std::sort(named.begin(), named.end());
        std::sort(siblings.begin(), siblings.end());
        EXPECT_EQ(joined(named, ", "), joined(siblings, ", "))
            << name << "(1)'s SEE ALSO must name each other program once and not " << name
            << " itself; it reads: " << see_also;

        // Each expected line, and what the page has from its first words on.
        std::string examples = section(page, "EXAMPLES");
        for (const auto& [lead, rest] :
             {std::pair<std::string, std::string>{"Count the calls of ", in_words(names) + " on the same file:"},
              {"$ for p in ", joined(names, " ") + "; do"}}) {
            size_t at = examples.find(lead);
            std::string found = at == std::string::npos ? "nothing" : examples.substr(at, lead.size() + rest.size());
            EXPECT_EQ(found, lead + rest) << name << "(1)'s EXAMPLES";
        }

        std::smatch left;
        EXPECT_FALSE(std::regex_search(page, left, std::regex("@[A-Za-z0-9_]+@")))
            << name << "(1) still holds " << left.str() << ", which nothing filled";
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

// The control fields of a package.
std::map<std::string, std::string> control_fields(const std::string& deb)
{
    Result info = tool("dpkg-deb", {.args = {"-f", deb}});
    EXPECT_EQ(info.ending, exited(0)) << brief(info.err);
    std::map<std::string, std::string> fields;
    std::string last;
    std::istringstream in(info.out);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        if (!line.empty() && line[0] == ' ' && !last.empty())
            fields[last] += "\n" + line;
        else if (colon != std::string::npos)
            fields[last = line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

// The version of the changelog's first entry, "ferry (1.0.0) unstable; ...".
std::string changelog_version(const std::string& deb, const TempDir& dir)
{
    std::string root = dir.path() + "/root";
    Result x = tool("dpkg-deb", {.args = {"-x", deb, root}});
    EXPECT_EQ(x.ending, exited(0)) << brief(x.err);
    Result text = tool("gzip", {.args = {"-dc", root + "/usr/share/doc/ferry/changelog.gz"}});
    EXPECT_EQ(text.ending, exited(0)) << brief(text.err);
    std::smatch m;
    std::string head = text.out.substr(0, text.out.find('\n'));
    return std::regex_match(head, m, std::regex(R"(ferry \(([^()]+)\) .*)")) ? m[1].str() : "(none in: " + head + ")";
}

// One package, looked at whole: the programs, their pages and the documents
// with the usual modes, and control fields that say what it is.  Its version
// is the changelog's, in a Debian version's form, and in its file name with
// its architecture, which is this machine's (the suite's build is native);
// its section is the archive's, and its description names every program of
// the table in words.
TEST(Package, HoldsTheProgramsAndPagesAndSaysWhatItIs)
{
    RecordUnchanged record;
    TempDir out, data;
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
    EXPECT_TRUE(holds("usr/share/man/man7/ferry.7.gz")) << "the overview, ferry(7), is missing";
    for (const char* doc : {"copyright", "changelog.gz"})
        EXPECT_TRUE(holds(std::string("usr/share/doc/ferry/") + doc)) << doc << " is missing";
    EXPECT_EQ(odd_modes(list.out), "");

    std::map<std::string, std::string> fields = control_fields(deb);
    EXPECT_EQ(fields["Package"], "ferry");
    EXPECT_EQ(fields["Version"], changelog_version(deb, data));
    EXPECT_TRUE(std::regex_match(fields["Version"], std::regex("[0-9][A-Za-z0-9.+~]*(-[A-Za-z0-9.+~]+)?")))
        << "Version: " << fields["Version"];
    Result arch = tool("dpkg", {.args = {"--print-architecture"}});
    ASSERT_EQ(arch.ending, exited(0)) << brief(arch.err);
    EXPECT_EQ(fields["Architecture"] + "\n", arch.out);
    EXPECT_EQ(fs::path(deb).filename().string(), "ferry_" + fields["Version"] + "_" + fields["Architecture"] + ".deb");
    EXPECT_TRUE(std::regex_match(fields["Maintainer"], std::regex("[^<>]*[^<> ] <[^<>@ ]+@[^<> ]+>")))
        << "Maintainer is not \"Name <address>\": " << fields["Maintainer"];
    EXPECT_EQ(fields["Section"], "utils");
    std::istringstream description(fields["Description"]);
    std::string synopsis, first;
    std::getline(description, synopsis);
    std::getline(description, first);
    EXPECT_EQ(synopsis, "file copiers that differ only in their read and write calls");
    EXPECT_EQ(first, " " + in_words(program_names()) + " each copy one file to standard output.");
}

TEST(Package, PassesLintian)
{
    if (find_tool("lintian").empty())
        GTEST_SKIP() << "lintian is missing; scripts/deps check installs it";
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

// The documented contract, typed apart from programs.tsv: the sizes and
// counts of the calls as README.md and the manual pages state them, and
// the suite's model of the calls on sizes of its own.  A size changed in
// the table and in the source alike fails here until the documents, and
// these rows, say the same.
#include "harness.h"
#include "pages.h"

#include "ferry_test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace ferry_test;

namespace {

// `count` writes of `size` bytes each.
struct Writes {
    long count = 0;
    long size = 0;

    bool operator==(const Writes&) const = default;
};

std::string text(const std::vector<Writes>& runs)
{
    std::ostringstream os;
    for (size_t i = 0; i < runs.size(); i++)
        os << (i ? ", " : "") << runs[i].count << " of " << runs[i].size;
    return runs.empty() ? "none" : os.str();
}

struct Documented {
    const char* program = "";
    long n = 0;          // the input's length
    long read_asks = 0;  // the bytes that each read asks for
    long reads = 0;      // the last, which returns 0, included
    std::vector<Writes> writes{};
};

// clang-format off
const Documented documented[] = {
    // N + 1 reads and N writes of 1 byte.
    {.program = "ferry1", .n = 0, .read_asks = 1, .reads = 1, .writes = {}},
    {.program = "ferry1", .n = 5, .read_asks = 1, .reads = 6, .writes = {{5, 1}}},
    // N + 1 reads of 1 byte; N/1024 writes of 1024, then N mod 1024 when not 0.
    {.program = "ferry3", .n = 5, .read_asks = 1, .reads = 6, .writes = {{1, 5}}},
    {.program = "ferry3", .n = 1024, .read_asks = 1, .reads = 1025, .writes = {{1, 1024}}},
    {.program = "ferry3", .n = 2053, .read_asks = 1, .reads = 2054, .writes = {{2, 1024}, {1, 5}}},
    // N/4096 rounded up, + 1 reads of 4096 bytes; N writes of 1 byte.
    {.program = "ferry4", .n = 5, .read_asks = 4096, .reads = 2, .writes = {{5, 1}}},
    {.program = "ferry4", .n = 4097, .read_asks = 4096, .reads = 3, .writes = {{4097, 1}}},
    {.program = "ferry4", .n = 8192, .read_asks = 4096, .reads = 3, .writes = {{8192, 1}}},
};
// clang-format on

std::string name_of(const Documented& d)
{
    return std::string(d.program) + "_" + std::to_string(d.n);
}

void PrintTo(const Documented& d, std::ostream* os)
{
    *os << name_of(d);
}

class Documentation : public ::testing::TestWithParam<Documented> {};

// What a run of calls shows of the contract.
struct Counted {
    long reads = 0;
    long last_read = -1;
    std::string asked_otherwise{};  // the first read that asks for other than read_asks
    std::vector<Writes> writes{};   // to standard output
};

Counted count(const std::vector<Call>& calls, long read_asks)
{
    Counted n;
    for (const Call& c : calls) {
        if (c.name == "read") {
            n.reads++;
            if (c.len != read_asks && n.asked_otherwise.empty())
                n.asked_otherwise = "read " + std::to_string(n.reads) + " asks for " + std::to_string(c.len) + " bytes";
            n.last_read = c.result;
        } else if (c.fd == 1) {
            if (n.writes.empty() || n.writes.back().size != c.len)
                n.writes.push_back({0, c.len});
            n.writes.back().count++;
        }
    }
    return n;
}

TEST_P(Documentation, StatesTheCalls)
{
    const Documented& d = GetParam();
    TempDir dir;
    std::string input = every_byte(static_cast<size_t>(d.n));
    Launch launch;
    launch.args = {dir.file("input", input)};

    Result r = run(d.program, launch);

    EXPECT_EQ(r.ending, exited(0));
    EXPECT_EQ(byte_difference(r.out, input), "");
    Counted n = count(r.calls, d.read_asks);
    EXPECT_EQ(n.asked_otherwise, "") << "each read asks for " << d.read_asks << " bytes";
    EXPECT_EQ(n.reads, d.reads);
    EXPECT_EQ(n.last_read, 0) << "the last read returns 0";
    EXPECT_EQ(text(n.writes), text(d.writes)) << "writes, as runs of one size";
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndPages, Documentation, ::testing::ValuesIn(documented),
                         [](const auto& info) { return name_of(info.param); });

// The contract's sizes of a program: what each read asks for, and the most
// that a write carries.
struct Stated {
    long read = 0;
    long write = 0;
};

std::vector<std::string> contract_programs()
{
    std::vector<std::string> names;
    for (const Documented& d : documented)
        if (std::find(names.begin(), names.end(), d.program) == names.end())
            names.emplace_back(d.program);
    return names;
}

Stated contract_of(const std::string& program)
{
    Stated s;
    for (const Documented& d : documented) {
        if (d.program != program)
            continue;
        s.read = d.read_asks;
        for (const Writes& w : d.writes)
            s.write = std::max(s.write, w.size);
    }
    return s;
}

const Documented* row_of(const std::string& program, long n)
{
    for (const Documented& d : documented)
        if (d.program == program && d.n == n)
            return &d;
    return nullptr;
}

// The calls of a trace that strace printed, as a page shows it.
std::vector<Call> traced_calls(const std::string& text)
{
    static const std::regex call(R"((read|write)\((\d+), "(?:[^"\\]|\\.)*", (\d+)\) = (-?\d+))");
    std::vector<Call> calls;
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
        calls.push_back(
            {.name = (*it)[1], .fd = std::stoi((*it)[2]), .len = std::stol((*it)[3]), .result = std::stol((*it)[4])});
    return calls;
}

// Every match of the pattern's first group, as numbers.
std::vector<long> numbers(const std::string& text, const std::regex& pattern)
{
    std::vector<long> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.push_back(std::stol((*it)[1]));
    return found;
}

std::string listed(const std::vector<long>& values)
{
    std::string list;
    for (long v : values)
        list += (list.empty() ? "" : ", ") + std::to_string(v);
    return list.empty() ? "none" : list;
}

// The sizes that each program's page states, in words and in its trace,
// are the contract's above: not the table that the pages are made from, so
// that a page typed wrong, or made from a wrong table, fails here.
TEST(Documentation, ProgramPagesStateTheSizesOfTheContract)
{
    TempDir dir;
    // "a read(2) of 1 byte", "reads of 1 byte", "each read(2) asking for 4096
    // bytes", "writes of 1024 bytes"; a write "of 0 bytes" is one that is
    // never made.
    const std::regex read_stated(R"((?:read\(2\)|reads?) (?:of|asking for) ([1-9]\d*) bytes?)");
    const std::regex write_stated(R"((?:write\(2\)|writes?) of ([1-9]\d*) bytes?)");
    const std::regex any_number(R"(\b(\d+)\b)");
    // Not sizes: a page's references, as read(2), and the exit statuses.
    const std::regex not_sizes(R"([a-z]+\(\d\)|status \d+)");
    for (const std::string& program : contract_programs()) {
        const Stated want = contract_of(program);
        std::string page = rendered_page(std::string(paths::build_dir) + "/man/" + program + ".1", dir);
        ASSERT_FALSE(page.empty()) << program;
        std::string description = section(page, "DESCRIPTION");

        std::vector<long> reads = numbers(description, read_stated);
        EXPECT_FALSE(reads.empty()) << program << "(1)'s DESCRIPTION never states the size of a read";
        for (long size : reads)
            EXPECT_EQ(size, want.read) << program << "(1)'s DESCRIPTION states reads of " << size << " bytes";
        for (long size : numbers(description, write_stated))
            EXPECT_EQ(size, want.write) << program << "(1)'s DESCRIPTION states writes of " << size << " bytes";
        std::vector<long> others;
        for (long n : numbers(std::regex_replace(description, not_sizes, ""), any_number))
            if (n > 1 && n != want.read && n != want.write)
                others.push_back(n);
        EXPECT_EQ(listed(others), "none")
            << program << "(1)'s DESCRIPTION states numbers that are neither " << want.read << ", the read's size, nor "
            << want.write << ", the write's, nor 0 or 1";

        std::vector<Call> calls = traced_calls(section(page, "EXAMPLES"));
        EXPECT_FALSE(calls.empty()) << program << "(1)'s EXAMPLES show no trace";
        Counted n = count(calls, want.read);
        EXPECT_EQ(n.asked_otherwise, "") << program << "(1)'s EXAMPLES: each read asks for " << want.read << " bytes";
        long most = 0;
        for (const Writes& w : n.writes)
            most = std::max(most, w.size);
        EXPECT_LE(most, want.write) << program << "(1)'s EXAMPLES show a write of more bytes than a write carries";
    }
}

// ferry(7)'s table gives each program's sizes, and its examples trace and
// count the calls of each on a five-byte file: all as the contract says.
// A program that the contract does not type yet is not checked here.
TEST(Documentation, OverviewStatesTheSizesAndCallsOfTheContract)
{
    TempDir dir;
    std::string page = rendered_page(std::string(paths::build_dir) + "/man/ferry.7", dir);
    ASSERT_FALSE(page.empty());
    const std::vector<std::string> programs = contract_programs();

    // A row: the program, its read's size and its write's, each "N byte(s)".
    const std::regex row(R"(^ +(ferry[0-9]+) +([0-9]+) bytes? +([0-9]+) bytes?( |$))");
    std::vector<std::string> in_table;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            continue;
        in_table.push_back(m[1]);
        if (std::find(programs.begin(), programs.end(), m[1]) == programs.end())
            continue;
        Stated want = contract_of(m[1]);
        EXPECT_EQ(std::stol(m[2]), want.read) << "ferry(7)'s row of " << m[1] << ": the read's size";
        EXPECT_EQ(std::stol(m[3]), want.write) << "ferry(7)'s row of " << m[1] << ": the write's size";
    }
    for (const std::string& program : programs)
        EXPECT_EQ(std::count(in_table.begin(), in_table.end(), program), 1)
            << "ferry(7)'s table must have one row of " << program;

    // The trace: one run of each program, in the loop's order, each ended
    // by strace's line of its exit.
    std::string examples = section(page, "EXAMPLES");
    std::smatch loop;
    ASSERT_TRUE(std::regex_search(examples, loop, std::regex(R"(\$ for p in ([^;]*); do)")))
        << "ferry(7)'s EXAMPLES have no loop over the programs: " << examples;
    std::istringstream names(loop[1].str());
    std::string traces = examples.substr(static_cast<size_t>(loop.position(0)));
    std::vector<std::string> traced;
    for (std::string program; names >> program;) {
        const Documented* d = row_of(program, 5);
        size_t end = traces.find("+++ exited with 0 +++");
        ASSERT_NE(end, std::string::npos) << "ferry(7) shows no end of " << program << "'s trace";
        std::string trace = traces.substr(0, end);
        traces.erase(0, end + 1);
        if (d == nullptr)
            continue;
        traced.push_back(program);
        Counted n = count(traced_calls(trace), d->read_asks);
        EXPECT_EQ(n.asked_otherwise, "") << "ferry(7)'s trace of " << program;
        EXPECT_EQ(n.reads, d->reads) << "ferry(7)'s trace of " << program;
        EXPECT_EQ(n.last_read, 0) << "ferry(7)'s trace of " << program;
        EXPECT_EQ(text(n.writes), text(d->writes)) << "ferry(7)'s trace of " << program;
    }
    EXPECT_EQ(traced, programs) << "ferry(7) must trace every program of the contract, in its order";

    // The counts: strace -c's table of each program, its calls by name.
    const std::regex counted(R"((ferry[0-9]+): calls syscall [- ]+ ([0-9]+) read ([0-9]+) write )");
    std::vector<std::string> in_counts;
    for (std::sregex_iterator it(examples.begin(), examples.end(), counted), end; it != end; ++it) {
        std::string program = (*it)[1];
        const Documented* d = row_of(program, 5);
        if (d == nullptr)
            continue;
        in_counts.push_back(program);
        long writes = 0;
        for (const Writes& w : d->writes)
            writes += w.count;
        EXPECT_EQ(std::stol((*it)[2]), d->reads) << "ferry(7)'s count of " << program << "'s reads";
        EXPECT_EQ(std::stol((*it)[3]), writes) << "ferry(7)'s count of " << program << "'s writes";
    }
    EXPECT_EQ(in_counts, programs) << "ferry(7) must count the calls of every program of the contract, in its order";
}

// The suite's model of the calls, on sizes that no program has.
struct Modelled {
    const char* name = "";
    Sizes sizes{};
    std::vector<long> pieces{};  // what the input delivers, piece by piece
    std::vector<Call> calls{};
};

// clang-format off
const Modelled modelled[] = {
    {.name = "Empty", .sizes = {.read = 8, .write = 3}, .pieces = {0}, .calls = {rd(3, 8, 0)}},
    {.name = "ReadAboveWrite", .sizes = {.read = 8, .write = 3}, .pieces = {10},
     .calls = {rd(3, 8, 8), wr(3, 3), wr(3, 3), rd(3, 8, 2), wr(3, 3), rd(3, 8, 0), wr(1, 1)}},
    {.name = "ReadEqualToWrite", .sizes = {.read = 4, .write = 4}, .pieces = {10},
     .calls = {rd(3, 4, 4), wr(4, 4), rd(3, 4, 4), wr(4, 4), rd(3, 4, 2), rd(3, 4, 0), wr(2, 2)}},
    {.name = "ReadBelowWrite", .sizes = {.read = 2, .write = 5}, .pieces = {7},
     .calls = {rd(3, 2, 2), rd(3, 2, 2), rd(3, 2, 2), wr(5, 5), rd(3, 2, 1), rd(3, 2, 0), wr(2, 2)}},
    // A last block that is whole leaves no write of 0 behind it.
    {.name = "LastBlockWhole", .sizes = {.read = 2, .write = 4}, .pieces = {8},
     .calls = {rd(3, 2, 2), rd(3, 2, 2), wr(4, 4), rd(3, 2, 2), rd(3, 2, 2), wr(4, 4), rd(3, 2, 0)}},
    {.name = "LastBlockPartial", .sizes = {.read = 1, .write = 3}, .pieces = {4},
     .calls = {rd(3, 1, 1), rd(3, 1, 1), rd(3, 1, 1), wr(3, 3), rd(3, 1, 1), rd(3, 1, 0), wr(1, 1)}},
    // Pieces shorter than a read, as a FIFO gives them: each read takes
    // what its piece has left.
    {.name = "ShortPieces", .sizes = {.read = 4, .write = 3}, .pieces = {5, 2},
     .calls = {rd(3, 4, 4), wr(3, 3), rd(3, 4, 1), rd(3, 4, 2), wr(3, 3), rd(3, 4, 0), wr(1, 1)}},
};
// clang-format on

void PrintTo(const Modelled& m, std::ostream* os)
{
    *os << m.name;
}

class Model : public ::testing::TestWithParam<Modelled> {};

TEST_P(Model, MakesTheCallsOfItsSizes)
{
    const Modelled& m = GetParam();
    EXPECT_EQ(first_difference(simulate(m.sizes, m.pieces), m.calls), "");
}

INSTANTIATE_TEST_SUITE_P(MadeUpSizes, Model, ::testing::ValuesIn(modelled),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Model, ReadsFromTheDescriptorItIsGiven)
{
    EXPECT_EQ(first_difference(simulate_file({.read = 4, .write = 1}, 1, 0), {rd(0, 4, 1), wr(1, 1), rd(0, 4, 0)}), "");
}

}  // namespace

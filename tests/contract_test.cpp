// The documented contract, typed apart from programs.tsv: the sizes and
// counts of the calls as README.md and the manual pages state them, and
// the suite's model of the calls on sizes of its own.  A size changed in
// the table and in the source alike fails here until the documents, and
// these rows, say the same.
#include "harness.h"

#include <gtest/gtest.h>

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
    long reads = 0;
    long last_read = -1;
    std::string asked_otherwise;
    std::vector<Writes> writes;
    for (const Call& c : r.calls) {
        if (c.name == "read") {
            reads++;
            if (c.len != d.read_asks && asked_otherwise.empty())
                asked_otherwise = "read " + std::to_string(reads) + " asks for " + std::to_string(c.len) + " bytes";
            last_read = c.result;
        } else if (c.fd == 1) {
            if (writes.empty() || writes.back().size != c.len)
                writes.push_back({0, c.len});
            writes.back().count++;
        }
    }
    EXPECT_EQ(asked_otherwise, "") << "each read asks for " << d.read_asks << " bytes";
    EXPECT_EQ(reads, d.reads);
    EXPECT_EQ(last_read, 0) << "the last read returns 0";
    EXPECT_EQ(text(writes), text(d.writes)) << "writes, as runs of one size";
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndPages, Documentation, ::testing::ValuesIn(documented),
                         [](const auto& info) { return name_of(info.param); });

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

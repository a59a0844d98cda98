// Failed reads and writes: reported once, with their own status, and no
// byte that was read is dropped on the way.
#include "programs.h"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace ferry_test;

namespace {

enum class Expect {
    all,          // the whole input
    before_read,  // what the reads before the failed one delivered
    limit,        // the first `limit` bytes, the file-size limit
    skip_first,   // all but the first byte, whose write was faked
    nothing,      // no byte at all
    unchecked,    // the output went where it cannot be read back
};

// Where a case's read fails, after how many delivered bytes.
enum class At {
    nowhere,     // no read is made to fail
    each_point,  // at each of the program's failure points
    last_point,  // at the last of them, the furthest into the input
};

const long limit = 1500;

struct Case {
    const char* name = "";
    bool directory = false;  // the operand is a folder, not a file
    At at = At::nowhere;
    // strace injections; {read} is the read that would deliver the byte
    // after the failure point, {next} the call after it, {flush} the last
    // write made for the bytes delivered before it
    std::vector<std::string> inject{};
    Output output = Output::capture;
    std::vector<int> ignored{};
    std::vector<std::string> wrapper{};
    Ending ending = exited(0);
    const char* err = "";
    const char* failure = "";  // errno name of the one call that failed for good
    Expect expect = Expect::all;
};

const char* const eio = "read:error=EIO:when={read}";
const char* const eio_text = "read: Input/output error\n";

// clang-format off
const Case cases[] = {
    {.name = "Directory", .directory = true, .ending = exited(3), .err = "read: Is a directory\n", .failure = "EISDIR",
     .expect = Expect::nothing},
    {.name = "ReadIOError", .at = At::each_point, .inject = {eio}, .ending = exited(3), .err = eio_text,
     .failure = "EIO", .expect = Expect::before_read},
    {.name = "ReadIOErrorFlushInterrupted", .at = At::last_point, .inject = {eio, "write:error=EINTR:when={flush}"},
     .ending = exited(3), .err = eio_text, .failure = "EIO", .expect = Expect::before_read},
    {.name = "ReadInterrupted", .at = At::last_point, .inject = {"read:error=EINTR:when={read}"},
     .expect = Expect::all},
    {.name = "ReadInterruptedTwice", .at = At::last_point, .inject = {"read:error=EINTR:when={read}..{next}"},
     .expect = Expect::all},
    {.name = "WriteInterrupted", .inject = {"write:error=EINTR:when=2"}, .expect = Expect::all},
    {.name = "WriteInterruptedTwice", .inject = {"write:error=EINTR:when=2..3"}, .expect = Expect::all},
    {.name = "WriteTakesOneByte", .inject = {"write:retval=1:when=1"}, .expect = Expect::skip_first},
    // Taking nothing of a write would otherwise be retried for ever.
    {.name = "WriteTakesNothing", .inject = {"write:retval=0:when=1"}, .ending = exited(4),
     .err = "write: Input/output error\n", .failure = "returned 0", .expect = Expect::nothing},
    {.name = "FullDevice", .output = Output::full, .ending = exited(4), .err = "write: No space left on device\n",
     .failure = "ENOSPC", .expect = Expect::unchecked},
    {.name = "ClosedOutput", .output = Output::closed, .ending = exited(4), .err = "write: Bad file descriptor\n",
     .failure = "EBADF", .expect = Expect::unchecked},
    {.name = "NoReaderSigpipeIgnored", .output = Output::no_reader, .ignored = {SIGPIPE}, .ending = exited(4),
     .err = "write: Broken pipe\n", .failure = "EPIPE", .expect = Expect::unchecked},
    {.name = "NoReaderSigpipeDefault", .output = Output::no_reader, .ending = killed(SIGPIPE), .failure = "EPIPE",
     .expect = Expect::unchecked},
    {.name = "FileSizeLimit", .output = Output::file, .ignored = {SIGXFSZ},
     .wrapper = {"prlimit", "--fsize=" + std::to_string(limit), "--"}, .ending = exited(4),
     .err = "write: File too large\n", .failure = "EFBIG", .expect = Expect::limit},
};
// clang-format on

// The bytes delivered before a failed read that tell its cases apart:
// what is gathered then (none, one byte, all but one of a block, or some)
// and whether a whole block was written before.  Candidates around each
// size, as lengths() takes them, each rounded up to whole reads, since a
// regular file gives each read all it asks for; of the points that test
// the same thing, the first.
std::vector<long> fail_points(Sizes s)
{
    std::map<std::pair<long, bool>, long> by_kind;
    for (long want : {s.read, s.write - 1, s.write, s.write + 1, 2 * s.write - 1, 2 * s.write}) {
        const long delivered = (want + s.read - 1) / s.read * s.read;
        if (delivered <= 0)
            continue;
        const auto kind = std::make_pair(delivered % s.write, delivered >= s.write);
        auto [at, fresh] = by_kind.emplace(kind, delivered);
        if (!fresh)
            at->second = std::min(at->second, delivered);
    }
    std::set<long> points;
    for (const auto& [kind, delivered] : by_kind)
        points.insert(delivered);
    return {points.begin(), points.end()};
}

// One case for one program: the case's row, the bytes delivered before
// its read fails (-1 when none is made to) and the input's size.
struct Instance {
    FerryProgram program{};
    Case c{};
    long fail_after = -1;
    long size = 0;
};

// An input of a few blocks, and past the failure point by a read and a write.
long input_size(Sizes s, long fail_after)
{
    if (fail_after >= 0)
        return fail_after + s.read + s.write;
    return std::max(3000L, 2 * s.write + s.write / 2 + 1);
}

std::vector<Instance> instances()
{
    std::vector<Instance> all;
    for (const FerryProgram& program : ferry_programs) {
        const Sizes s = sizes_of(program);
        const std::vector<long> points = fail_points(s);
        for (const Case& c : cases) {
            std::vector<long> at = {-1};
            if (c.at == At::each_point)
                at = points;
            else if (c.at == At::last_point)
                at = {points.back()};
            for (long fail_after : at)
                all.push_back({program, c, fail_after, c.directory ? 0 : input_size(s, fail_after)});
        }
    }
    return all;
}

std::string name_of(const Instance& i)
{
    std::string name = std::string(i.program.name) + "_" + i.c.name;
    if (i.fail_after >= 0)
        name += "After" + std::to_string(i.fail_after);
    return name;
}

void PrintTo(const Instance& i, std::ostream* os)
{
    *os << name_of(i);
}

// How a call failed for good, or "" when it did not.
std::string failure_of(const Call& c)
{
    if (!c.error.empty() && c.error != "EINTR")
        return c.error;
    if (c.name == "write" && c.result == 0 && c.len > 0)
        return "returned 0";
    return "";
}

// The rules that hold whatever failed: an interrupted call is made again, a
// short write is followed by the rest, no write is of nothing, nothing at all
// follows a failed write, and only the writes of what was gathered follow a
// failed read.  Names the first few breaks and counts the rest, so that a
// loop gone wrong stays short.
std::string broken_rule(const std::vector<Call>& calls)
{
    const size_t shown = 5;
    size_t breaks = 0;
    std::ostringstream os;
    auto broke = [&](size_t i, const char* what) {
        if (breaks++ < shown)
            os << "call " << i << " " << calls[i] << " " << what << "\n";
    };
    bool failed_read = false;
    bool failed_write = false;
    for (size_t i = 0; i < calls.size(); i++) {
        const Call& c = calls[i];
        const Call* next = i + 1 < calls.size() ? &calls[i + 1] : nullptr;
        if (failed_write || (failed_read && c.name == "read"))
            broke(i, "follows a failure");
        if (c.name == "write" && c.len == 0)
            broke(i, "writes nothing");
        if (c.error == "EINTR") {
            if (!next || next->name != c.name || next->len != c.len)
                broke(i, "is not made again");
        } else if (!failure_of(c).empty()) {
            (c.name == "write" ? failed_write : failed_read) = true;
        } else if (c.name == "write" && c.result < c.len) {
            if (!next || next->name != "write" || next->len != c.len - c.result)
                broke(i, "is a short write not completed");
        }
    }
    if (breaks > shown)
        os << "and " << breaks - shown << " more breaks, " << breaks << " in all\n";
    return os.str();
}

// Where a read that fails after `fail_after` bytes falls in the program's
// calls for the file.
struct FailPoint {
    long read = 0;       // the read that would deliver byte fail_after + 1, counted from 1
    long delivered = 0;  // the bytes that the reads before it delivered
    long flush = 0;      // the writes made for them, the flush of what was gathered included
};

FailPoint fail_point(Sizes sizes, long size, long fail_after)
{
    FailPoint f;
    for (const Call& call : simulate_file(sizes, size)) {
        if (call.name != "read")
            continue;
        f.read++;
        if (call.result == 0 || f.delivered + call.result > fail_after)
            break;
        f.delivered += call.result;
    }
    for (const Call& call : simulate_file(sizes, f.delivered))
        f.flush += call.name == "write" ? 1 : 0;
    return f;
}

[[noreturn]] void no_call(const std::string& inj, const std::string& token)
{
    throw HarnessError("the injection " + inj + " has no call for " + token +
                       "; its case needs bytes delivered before the failed read");
}

// A case's injection with its tokens replaced by their calls' numbers,
// which count from 1: strace refuses when=0.
std::string injection(std::string inj, const FailPoint& point)
{
    const std::pair<std::string, long> tokens[] = {
        {"{read}", point.read}, {"{next}", point.read + 1}, {"{flush}", point.flush}};
    for (const auto& [token, value] : tokens) {
        for (size_t at; (at = inj.find(token)) != std::string::npos;) {
            if (value < 1)
                no_call(inj, token);
            inj.replace(at, token.size(), std::to_string(value));
        }
    }
    return inj;
}

class Failure : public ::testing::TestWithParam<Instance> {};

TEST_P(Failure, IsReportedAndLosesNothing)
{
    const Instance& i = GetParam();
    const Case& c = i.c;
    const FailPoint point = fail_point(sizes_of(i.program), i.size, std::max(i.fail_after, 0L));
    if (i.fail_after >= 0) {
        ASSERT_EQ(point.delivered, i.fail_after) << "the failure point is not at the end of a read";
    }

    TempDir dir;
    std::string input = every_byte(static_cast<size_t>(i.size));
    Launch launch;
    launch.args = {c.directory ? dir.path() : dir.file("input", input)};
    for (const std::string& inj : c.inject)
        launch.tracing.inject.push_back(injection(inj, point));
    launch.tracing.wrapper = c.wrapper;
    launch.stdio.out = c.output;
    launch.stdio.out_path = dir.path() + "/copy";
    launch.process.ignored_signals = c.ignored;

    Result r = run(i.program.name, launch);

    EXPECT_EQ(r.ending, c.ending);
    EXPECT_EQ(byte_difference(r.err, c.err), "");
    std::vector<Call> data = data_calls(r);
    // As lines, one a break: GoogleTest would quote them on one line.
    if (std::string broken = broken_rule(data); !broken.empty())
        ADD_FAILURE() << "the calls break the rules that hold whatever failed:\n" << broken;
    std::vector<Call> failed;
    for (const auto& call : data)
        if (!failure_of(call).empty())
            failed.push_back(call);
    if (*c.failure) {
        ASSERT_EQ(failed.size(), 1u) << "calls that failed for good";
        EXPECT_EQ(failure_of(failed[0]), c.failure);
    } else {
        EXPECT_TRUE(failed.empty()) << failed.size() << " calls failed; the first is " << failed.front();
    }

    std::string out = c.output == Output::file ? slurp(launch.stdio.out_path) : r.out;
    switch (c.expect) {
    case Expect::all:
        EXPECT_EQ(byte_difference(out, input), "");
        break;
    case Expect::before_read:
        EXPECT_EQ(byte_difference(out, input.substr(0, static_cast<size_t>(point.delivered))), "");
        break;
    case Expect::limit:
        EXPECT_EQ(byte_difference(out, input.substr(0, limit)), "");
        break;
    case Expect::skip_first:
        EXPECT_EQ(byte_difference(out, input.substr(1)), "");
        break;
    case Expect::nothing:
        EXPECT_EQ(byte_difference(out, ""), "");
        break;
    case Expect::unchecked:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Failure, ::testing::ValuesIn(instances()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace

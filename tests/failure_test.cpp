// Failed reads and writes: reported once, with their own status, and no
// byte that was read is dropped on the way.
#include "harness.h"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>
#include <tuple>

using namespace ferry_test;

namespace {

enum class Expect : std::uint8_t {
    all,          // the whole input
    before_read,  // what the reads before the failed one delivered
    limit,        // the first `limit` bytes, the file-size limit
    skip_first,   // all but the first byte, whose write was faked
    nothing,      // no byte at all
    unchecked,    // the output went where it cannot be read back
};

const long limit = 1500;

struct Case {
    const char* name = "";
    long size = 3000;     // -1: the operand is a directory
    long fail_after = 0;  // bytes delivered before the read named {read} fails
    // strace injections; {read} is the read that would deliver byte
    // fail_after + 1, {next} the call after it, {flush} the last write
    // made for the bytes delivered before it
    std::vector<std::string> inject{};
    Output output = Output::capture;
    std::vector<int> ignored{};
    std::vector<std::string> wrapper{};
    int status = 0;  // -1: ended by `signal`
    int signal = 0;
    const char* err = "";
    const char* failure = "";  // errno name of the one call that failed for good
    Expect expect = Expect::all;
};

const char* const eio = "read:error=EIO:when={read}";
const char* const eio_text = "read: Input/output error\n";

// clang-format off
const Case cases[] = {
    {.name = "Directory", .size = -1, .status = 3, .err = "read: Is a directory\n", .failure = "EISDIR",
     .expect = Expect::nothing},
    {.name = "ReadIOError", .size = 4200, .fail_after = 4100, .inject = {eio}, .status = 3, .err = eio_text,
     .failure = "EIO", .expect = Expect::before_read},
    // Writes of 1024 then leave 1, 1023 and no gathered bytes.
    {.name = "ReadIOErrorAfter1025", .size = 4200, .fail_after = 1025, .inject = {eio}, .status = 3,
     .err = eio_text, .failure = "EIO", .expect = Expect::before_read},
    {.name = "ReadIOErrorAfter2047", .size = 4200, .fail_after = 2047, .inject = {eio}, .status = 3,
     .err = eio_text, .failure = "EIO", .expect = Expect::before_read},
    {.name = "ReadIOErrorAfter2048", .size = 4200, .fail_after = 2048, .inject = {eio}, .status = 3,
     .err = eio_text, .failure = "EIO", .expect = Expect::before_read},
    {.name = "ReadIOErrorFlushInterrupted", .size = 4200, .fail_after = 4100,
     .inject = {eio, "write:error=EINTR:when={flush}"}, .status = 3, .err = eio_text, .failure = "EIO",
     .expect = Expect::before_read},
    {.name = "ReadInterrupted", .size = 4200, .fail_after = 4100, .inject = {"read:error=EINTR:when={read}"},
     .expect = Expect::all},
    {.name = "ReadInterruptedTwice", .size = 4200, .fail_after = 4100,
     .inject = {"read:error=EINTR:when={read}..{next}"}, .expect = Expect::all},
    {.name = "WriteInterrupted", .inject = {"write:error=EINTR:when=2"}, .expect = Expect::all},
    {.name = "WriteInterruptedTwice", .inject = {"write:error=EINTR:when=2..3"}, .expect = Expect::all},
    {.name = "WriteTakesOneByte", .inject = {"write:retval=1:when=1"}, .expect = Expect::skip_first},
    // Taking nothing of a write would otherwise be retried for ever.
    {.name = "WriteTakesNothing", .inject = {"write:retval=0:when=1"}, .status = 4,
     .err = "write: Input/output error\n", .failure = "returned 0", .expect = Expect::nothing},
    {.name = "FullDevice", .output = Output::full, .status = 4, .err = "write: No space left on device\n",
     .failure = "ENOSPC", .expect = Expect::unchecked},
    {.name = "ClosedOutput", .output = Output::closed, .status = 4, .err = "write: Bad file descriptor\n",
     .failure = "EBADF", .expect = Expect::unchecked},
    {.name = "NoReaderSigpipeIgnored", .output = Output::no_reader, .ignored = {SIGPIPE}, .status = 4,
     .err = "write: Broken pipe\n", .failure = "EPIPE", .expect = Expect::unchecked},
    {.name = "NoReaderSigpipeDefault", .output = Output::no_reader, .status = -1, .signal = SIGPIPE,
     .failure = "EPIPE", .expect = Expect::unchecked},
    {.name = "FileSizeLimit", .output = Output::file, .ignored = {SIGXFSZ},
     .wrapper = {"prlimit", "--fsize=" + std::to_string(limit), "--"}, .status = 4,
     .err = "write: File too large\n", .failure = "EFBIG", .expect = Expect::limit},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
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

FailPoint fail_point(const FerryProgram& program, long size, long fail_after)
{
    FailPoint f;
    for (const Call& call : simulate_file(program, size)) {
        if (call.name != "read")
            continue;
        f.read++;
        if (call.result == 0 || f.delivered + call.result > fail_after)
            break;
        f.delivered += call.result;
    }
    for (const Call& call : simulate_file(program, f.delivered))
        f.flush += call.name == "write" ? 1 : 0;
    return f;
}

class Failure : public ::testing::TestWithParam<std::tuple<FerryProgram, Case>> {};

TEST_P(Failure, IsReportedAndLosesNothing)
{
    auto [program, c] = GetParam();
    const FailPoint point = fail_point(program, std::max(c.size, 0L), c.fail_after);
    const std::pair<std::string, long> tokens[] = {
        {"{read}", point.read}, {"{next}", point.read + 1}, {"{flush}", point.flush}};

    TempDir dir;
    std::string input = c.size < 0 ? "" : every_byte(static_cast<size_t>(c.size));
    Launch launch;
    launch.args = {c.size < 0 ? dir.path() : dir.file("input", input)};
    for (std::string inj : c.inject) {
        for (const auto& [token, value] : tokens)
            for (size_t at; (at = inj.find(token)) != std::string::npos;)
                inj.replace(at, token.size(), std::to_string(value));
        launch.inject.push_back(inj);
    }
    launch.output = c.output;
    launch.output_path = dir.path() + "/copy";
    launch.ignored_signals = c.ignored;
    launch.wrapper = c.wrapper;

    if (std::string why = emulator_cannot(launch); !why.empty())
        GTEST_SKIP() << why;
    Result r = run(program.name, launch);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(byte_difference(r.err, c.err), "");
    std::vector<Call> data = data_calls(r);
    EXPECT_EQ(broken_rule(data), "");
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

    std::string out = c.output == Output::file ? slurp(launch.output_path) : r.out;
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

INSTANTIATE_TEST_SUITE_P(Table, Failure,
                         ::testing::Combine(::testing::ValuesIn(ferry_programs), ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

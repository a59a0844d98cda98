// Failed reads and writes: reported once, with their own status, and no
// byte that was read is dropped on the way.
#include "harness.h"

#include <csignal>
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

using namespace ferry_test;

namespace {

enum class Expect {
    all,          // the whole input
    before_read,  // what the reads before the failed one delivered
    limit,        // the first 1500 bytes, the file-size limit
    skip_first,   // all but the first byte, whose write was faked
    nothing,
    unchecked,    // the output went where it cannot be read back
};

struct Case {
    const char* name;
    long size;                        // -1: the operand is a directory
    std::vector<std::string> inject;  // "@K": the read that would deliver byte K
    Output output;
    std::vector<int> ignored;
    std::vector<std::string> wrapper;
    int status;  // -1: ended by `signal`
    int signal;
    const char* err;
    const char* failure;  // errno name of the one call that failed for good
    Expect expect;
};

const long fail_at = 4100;
const long limit = 1500;

const Case cases[] = {
    {"Directory", -1, {}, Output::capture, {}, {}, 3, 0, "read: Is a directory\n", "EISDIR", Expect::nothing},
    {"ReadIOError", 4200, {"read:error=EIO:when=@"}, Output::capture, {}, {}, 3, 0,
     "read: Input/output error\n", "EIO", Expect::before_read},
    {"ReadInterrupted", 4200, {"read:error=EINTR:when=@"}, Output::capture, {}, {}, 0, 0, "", "", Expect::all},
    {"WriteInterrupted", 3000, {"write:error=EINTR:when=2"}, Output::capture, {}, {}, 0, 0, "", "", Expect::all},
    {"WriteTakesOneByte", 3000, {"write:retval=1:when=1"}, Output::capture, {}, {}, 0, 0, "", "",
     Expect::skip_first},
    {"FullDevice", 3000, {}, Output::full, {}, {}, 4, 0, "write: No space left on device\n", "ENOSPC",
     Expect::unchecked},
    {"ClosedOutput", 3000, {}, Output::closed, {}, {}, 4, 0, "write: Bad file descriptor\n", "EBADF",
     Expect::unchecked},
    {"NoReaderSigpipeIgnored", 3000, {}, Output::no_reader, {SIGPIPE}, {}, 4, 0, "write: Broken pipe\n", "EPIPE",
     Expect::unchecked},
    {"NoReaderSigpipeDefault", 3000, {}, Output::no_reader, {}, {}, -1, SIGPIPE, "", "EPIPE", Expect::unchecked},
    {"FileSizeLimit", 3000, {}, Output::file, {SIGXFSZ}, {"prlimit", "--fsize=1500", "--"}, 4, 0,
     "write: File too large\n", "EFBIG", Expect::limit},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The rules that hold whatever failed: an interrupted call is made again, a
// short write is followed by the rest, and nothing is read after a failure.
std::string broken_rule(const std::vector<Call>& calls)
{
    std::ostringstream os;
    for (size_t i = 0; i < calls.size(); i++) {
        const Call& c = calls[i];
        const Call* next = i + 1 < calls.size() ? &calls[i + 1] : nullptr;
        if (c.error == "EINTR") {
            if (!next || next->name != c.name || next->len != c.len)
                os << "call " << i << " " << c << " is not made again";
        } else if (c.name == "write" && c.result >= 0 && c.result < c.len) {
            if (!next || next->name != "write" || next->len != c.len - c.result)
                os << "short write " << i << " " << c << " is not completed";
        } else if (!c.error.empty()) {
            // After a failed write nothing at all; after a failed read only
            // the writes of what was gathered.
            for (size_t j = i + 1; j < calls.size(); j++)
                if (c.name == "write" || calls[j].name == "read")
                    os << "call " << j << " " << calls[j] << " follows the failure " << c;
        }
    }
    return os.str();
}

class Failure : public ::testing::TestWithParam<std::tuple<std::string, Case>> {};

TEST_P(Failure, IsReportedAndLosesNothing)
{
    auto [program, c] = GetParam();
    // The read that would deliver byte fail_at, and the bytes delivered before it.
    long failing_read = program == "ferry4" ? fail_at / 4096 + 1 : fail_at + 1;
    long delivered = program == "ferry4" ? fail_at / 4096 * 4096 : fail_at;

    TempDir dir;
    std::string input = c.size < 0 ? "" : every_byte(static_cast<size_t>(c.size));
    Launch launch;
    launch.args = {c.size < 0 ? dir.path() : dir.file("input", input)};
    for (std::string inj : c.inject) {
        if (inj.back() == '@')
            inj = inj.substr(0, inj.size() - 1) + std::to_string(failing_read);
        launch.inject.push_back(inj);
    }
    launch.output = c.output;
    launch.output_path = dir.path() + "/copy";
    launch.ignored_signals = c.ignored;
    launch.wrapper = c.wrapper;

    Result r = run(program, launch);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.err, c.err);
    std::vector<Call> data = data_calls(r);
    EXPECT_EQ(broken_rule(data), "");
    std::vector<Call> failed;
    for (const auto& call : data)
        if (!call.error.empty() && call.error != "EINTR")
            failed.push_back(call);
    if (*c.failure) {
        ASSERT_EQ(failed.size(), 1u) << r.trace.substr(0, 4000);
        EXPECT_EQ(failed[0].error, c.failure);
    } else {
        EXPECT_TRUE(failed.empty()) << failed.front();
    }

    std::string out = c.output == Output::file ? slurp(launch.output_path) : r.out;
    switch (c.expect) {
    case Expect::all:
        EXPECT_TRUE(out == input) << out.size() << " bytes out of " << input.size();
        break;
    case Expect::before_read:
        EXPECT_TRUE(out == input.substr(0, static_cast<size_t>(delivered))) << out.size() << " bytes";
        break;
    case Expect::limit:
        EXPECT_TRUE(out == input.substr(0, limit)) << out.size() << " bytes";
        break;
    case Expect::skip_first:
        EXPECT_TRUE(out == input.substr(1)) << out.size() << " bytes";
        break;
    case Expect::nothing:
        EXPECT_EQ(out, "");
        break;
    case Expect::unchecked:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Failure,
                         ::testing::Combine(::testing::Values(std::string("ferry1"), std::string("ferry3"), std::string("ferry4")),
                                            ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

// Runs a built program as a child process under the suite's tracer (strace,
// or qemu-user's own log for another CPU's programs), and reports what it
// printed, how it ended and which read and write calls it made.
#ifndef FERRY_TESTS_HARNESS_H
#define FERRY_TESTS_HARNESS_H

#include <atomic>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferry_test {

struct Call {
    std::string name{};  // "read" or "write"
    int fd = -1;
    long len = 0;
    long result = 0;
    std::string error{};  // errno name when the call failed
    bool injected = false;

    bool operator==(const Call& o) const
    {
        return name == o.name && fd == o.fd && len == o.len && result == o.result && error == o.error &&
               injected == o.injected;
    }
};
std::ostream& operator<<(std::ostream& os, const Call& c);

Call rd(int fd, long len, long result);
Call wr(long len, long result);

// How a child ended: its exit status, or the signal that ended it.
struct Ending {
    enum class How { unknown, exited, killed };
    How how = How::unknown;  // unknown: the trace does not say
    int value = 0;           // the exit status, or the signal's number

    bool operator==(const Ending&) const = default;
};
constexpr Ending exited(int status)
{
    return {Ending::How::exited, status};
}
constexpr Ending killed(int signal)
{
    return {Ending::How::killed, signal};
}
std::ostream& operator<<(std::ostream& os, const Ending& e);

enum class Input {
    null,    // /dev/null
    closed,  // descriptor 0 closed
};

enum class Output {
    capture,    // a pipe that the harness reads
    file,       // Stdio::out_path, created or truncated
    full,       // /dev/full
    closed,     // descriptor 1 closed
    no_reader,  // a pipe whose reading end is already closed
};

// What the tracer adds to the run.
struct Tracing {
    bool on = true;                      // else the program runs untraced
    std::vector<std::string> wrapper{};  // runs the program, inside the trace
    std::vector<std::string> inject{};   // the tracer's fault injections, as strace's inject= takes them
    bool whole = false;                  // every call, children's too, not only opens, reads and writes
};

// The program's standard input and output; standard error is captured.
struct Stdio {
    Input in = Input::null;
    Output out = Output::capture;
    std::string out_path{};  // for Output::file
};

// The process that the program runs in.
struct Process {
    std::string cwd{};
    std::vector<int> ignored_signals{};
    bool unprivileged = false;  // as root, drop to uid 65534 before the exec
    bool empty_argv = false;    // untraced only: a traced launch is refused
};

struct Launch {
    std::vector<std::string> args{};  // the operands
    Tracing tracing{};
    Stdio stdio{};
    Process process{};
    // Runs in a thread while the program runs; `ended` turns true once the
    // program has ended, so that the thread need not wait for it for ever.
    std::function<void(const std::atomic<bool>& ended)> alongside{};
};

struct Open {
    std::string path{};    // as the program gave it, unescaped
    std::string flags{};   // as the tracer names them: "O_RDONLY"
    bool from_cwd = true;  // open, or openat relative to the working folder
    long result = 0;
};

// What a trace says about the program: its calls, and how it ended.
struct Trace {
    bool started = false;  // the program itself was started
    Ending ending{};
    std::vector<Call> calls;              // the program's reads and writes, in order
    std::vector<Open> opens;              // the program's open calls
    std::vector<std::string> unexpected;  // trace lines the harness did not know
    std::vector<std::string> every_call;  // the name of each call the log shows, the program's exec on
    std::string unobserved{};             // what the tracer saw only in part, or ""
};

// Untraced, the ending comes from the wait, and the rest of the trace
// stays empty.
struct Result : Trace {
    std::string out, err;
};

// The harness could not run a case as asked: a tool is missing or may not
// be run, a program cannot be reached, or a program did not end.  Thrown,
// so that the case fails with that one message and checks nothing else.
struct HarnessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The program's absolute path: the build tree, or FERRY_TEST_BIN_DIR when
// set; a name with a slash in it is a path already.
std::string program_path(const std::string& name);

// Starts the program under the suite's tracer, waits for it within the
// harness's deadline and reads its trace.  Throws HarnessError when it
// cannot, or when the program does not end in time (it is killed then,
// with its tracer).  When the tracer cannot observe what the launch needs,
// or saw only part of what the program did, the case is skipped there,
// saying why, and ends without returning.
Result run(const std::string& program, const Launch& launch);

// The number of the signal named "SIGPIPE" and so on; 0 when none has that name.
int signal_number(const std::string& name);

// The bytes that a program's reads ask for and its writes carry.
struct Sizes {
    long read = 1;
    long write = 1;
};

// The calls that a program makes when its source delivers `pieces` in
// turn, each read asking for sizes.read and taking what the piece has
// left.  The delivered bytes are gathered, and every sizes.write of them
// go out in one write; when a read returns 0, the rest goes in one last
// write.  fd is the descriptor read from.
std::vector<Call> simulate(Sizes sizes, const std::vector<long>& pieces, int fd = 3);
// The same for a regular file of n bytes: each read gets what it asks
// for, or what is left.
std::vector<Call> simulate_file(Sizes sizes, long n, int fd = 3);

// A folder of its own under the suite's folder in TMPDIR (or /tmp),
// readable by every user, removed with its contents.  The suite's folder
// goes when the test binary ends, however it ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& contents, int mode = 0644) const;

private:
    std::string path_;
};

// n bytes that run through every byte value, zero included.
std::string every_byte(size_t n);

// The reads and writes that move data: the writes to standard error left out.
std::vector<Call> data_calls(const Result& r);

// Empty when the two agree, else where they first part.
std::string first_difference(const std::vector<Call>& actual, const std::vector<Call>& expected);
// Empty when the two agree, else their sizes and a short look at where
// they first part: never a dump that grows with the input.
std::string byte_difference(const std::string& actual, const std::string& expected);
// The open calls, the first few in full and a count.
std::string describe(const std::vector<Open>& opens);
// Whether the programs under test are 32-bit ELF files.  Their 64-bit file
// offsets then show in the open as O_LARGEFILE, which a 64-bit program's C
// library never passes.
bool programs_are_32_bit();
// The programs' class and machine, as the first one's ELF header gives
// them ("ELF 32-bit i386, ..."), or why it could not be read.
std::string programs_machine();
// The flags of the programs' open: O_RDONLY, and on 32-bit O_LARGEFILE.
std::string program_open_flags();
// Empty when there is exactly one open, of path from the working folder,
// with these flags and this result; else what differs.
std::string open_difference(const std::vector<Open>& opens, const std::string& path, long result,
                            const std::string& flags = program_open_flags());
// The first few lines of a text, each cut short, and a count of the rest.
std::string brief(const std::string& text);
std::string slurp(const std::string& path);

// The tool's path on PATH, or "" when it is not there.
std::string find_tool(const std::string& name);

// Runs a tool (a name looked up on PATH, or a path) with these arguments,
// in the C locale, with `env` ("NAME=value") added to the environment.
// Unless `env` names TMPDIR, the tool's TMPDIR is a folder of the run's
// own in the suite's folder, removed after it.  Never through a shell.
struct ToolRun {
    std::vector<std::string> args{};
    std::vector<std::string> env{};
    std::string cwd{};
    bool unprivileged = false;  // as root, drop to uid 65534 before the exec
};
Result tool(const std::string& name, const ToolRun& how);

}  // namespace ferry_test

#endif

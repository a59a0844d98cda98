// Runs a built program as a child process, usually under strace, and
// reports what it printed, how it ended and which read and write calls it made.
#ifndef FERRY_TESTS_HARNESS_H
#define FERRY_TESTS_HARNESS_H

#include "ferry_programs.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Test names and failure messages show a program by its name.
inline void PrintTo(const FerryProgram& p, std::ostream* os)
{
    *os << p.name;
}

namespace ferry_test {

struct Call {
    std::string name;  // "read" or "write"
    int fd = -1;
    long len = 0;
    long result = 0;
    std::string error;  // errno name when the call failed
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

enum class Output : std::uint8_t {
    capture,    // a pipe that the harness reads
    file,       // Launch::output_path, created or truncated
    full,       // /dev/full
    closed,     // descriptor 1 closed
    no_reader,  // a pipe whose reading end is already closed
};

struct Launch {
    std::vector<std::string> args;  // the operands
    bool traced = true;
    std::vector<std::string> wrapper;  // runs the program, inside the trace
    std::vector<std::string> inject;   // strace fault injections
    Output output = Output::capture;
    std::string output_path;
    std::vector<int> ignored_signals;
    bool unprivileged = false;  // as root, drop to uid 65534 before the exec
    bool stdin_closed = false;  // else standard input is /dev/null
    bool empty_argv = false;    // untraced only: a traced launch is refused
    std::string cwd;
    std::function<void()> alongside;  // runs in a thread while the program runs
};

struct Open {
    std::string args;  // as strace shows them
    long result = 0;
};

struct Result {
    std::string out, err;
    int status = -1;  // exit status; -1 when a signal ended the program,
                      // -2 when the trace does not say
    int signal = 0;
    std::vector<Call> calls;              // the program's reads and writes, in order
    std::vector<Open> opens;              // the program's open calls
    std::vector<std::string> unexpected;  // trace lines the harness did not know
    std::string trace;
};

// The program's path: the build tree, or FERRY_TEST_BIN_DIR when set; a
// name with a slash in it is a path already.
std::string program_path(const std::string& name);

Result run(const std::string& program, const Launch& launch);

// A folder under /tmp, readable by every user, removed with its contents.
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

// The calls that a program makes when its source delivers `pieces` in
// turn, each read asking for read_size and taking what the piece has
// left.  The delivered bytes are gathered, and every write_size of them
// go out in one write; when a read returns 0, the rest goes in one last
// write.  fd is the descriptor read from.
std::vector<Call> simulate(const FerryProgram& program, const std::vector<long>& pieces, int fd = 3);
// The same for a regular file of n bytes: each read gets what it asks
// for, or what is left.
std::vector<Call> simulate_file(const FerryProgram& program, long n, int fd = 3);

// The reads and writes that move data: the writes to standard error left out.
std::vector<Call> data_calls(const Result& r);

// Empty when the two agree, else where they first part.
std::string first_difference(const std::vector<Call>& actual, const std::vector<Call>& expected);
// Empty when the two agree, else their sizes and a short look at where
// they first part: never a dump that grows with the input.
std::string byte_difference(const std::string& actual, const std::string& expected);
std::string slurp(const std::string& path);

// Runs a shell command; its standard output and error, and its exit status.
struct Shell {
    std::string out;
    int status = -1;
};
Shell sh(const std::string& command);

}  // namespace ferry_test

#endif

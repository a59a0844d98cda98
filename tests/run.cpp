// run and tool: a program under the suite's tracer, or a tool such as
// cpack, each to its end within a deadline.
#include "harness.h"

#include "process.h"
#include "suite.h"
#include "tools.h"
#include "tracer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace ferry_test {

namespace {

// A program gets this long to end, a tool (cpack, lintian) longer: both
// well inside CTest's limit of 120 s, so that the harness, not CTest,
// stops what hangs and says so.
constexpr std::chrono::seconds program_deadline{60};
constexpr std::chrono::seconds tool_deadline{90};

// The program to start: its path in the build tree, or, for a case that
// drops root, a copy that uid 65534 can reach (the build tree may sit
// where it cannot).
std::string reachable_program(const std::string& program, const Launch& launch, const TempDir& work)
{
    std::string exe = program_path(program);
    struct stat st = {};
    if (stat(exe.c_str(), &st) != 0)
        throw HarnessError("cannot reach the program " + exe + ": " + std::strerror(errno) +
                           "; build it (the target ferry_test_programs builds all that the suite runs), "
                           "or set FERRY_TEST_BIN_DIR to the folder that holds it");
    std::string why = cannot_run(exe);
    if (!why.empty())
        throw HarnessError("the tests may not run the program " + exe + ": " + why);
    if (!launch.process.unprivileged || geteuid() != 0)
        return exe;
    std::string closed = closed_to_others(work.path());
    if (!closed.empty())
        throw HarnessError("this case runs a copy of the program as uid 65534 from the suite's folder " + suite_root() +
                           ", but " + closed +
                           "; set TMPDIR to a folder that every user may enter, on a file system mounted without "
                           "noexec");
    std::string copy = work.path() + "/" + fs::path(exe).filename().string();
    fs::copy_file(exe, copy);
    chmod(copy.c_str(), 0755);
    work.file("trace", "", 0666);  // the tracer, too, runs as uid 65534
    return copy;
}

// The trace of a launch that printed `err` on standard error.
Trace read_trace(const Tracer& tracer, const std::string& log_path, const std::string& err)
{
    std::error_code ec;
    std::uintmax_t size = fs::file_size(log_path, ec);
    if (!ec && size >= longest_trace)
        throw HarnessError("the trace has " + std::to_string(size >> 20) + " MB, more than any case makes; not read");
    Trace t = tracer.parse(slurp(log_path));
    if (!t.started)
        throw HarnessError("the tracer did not start the program: " +
                           (err.empty() ? std::string("it said nothing") : brief(err)));
    return t;
}

// Skips the running case, saying why, and ends it here: GoogleTest takes
// this exception for a result that it has recorded already.
[[noreturn]] void skip_case(const std::string& why)
{
    [&why] { GTEST_SKIP() << why; }();
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, why.c_str()));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Ending& e)
{
    switch (e.how) {
    case Ending::How::exited:
        return os << "exited with " << e.value;
    case Ending::How::killed: {
        const char* name = sigabbrev_np(e.value);
        return os << "killed by " << (name ? std::string("SIG") + name : "signal " + std::to_string(e.value));
    }
    case Ending::How::unknown:
        break;
    }
    return os << "an ending that the trace does not show";
}

Result run(const std::string& program, const Launch& launch)
{
    if (launch.tracing.on && launch.process.empty_argv)
        throw std::invalid_argument("run: an empty argument vector is for untraced launches only; the tracer "
                                    "would take the program's place in it");
    const Tracer& t = tracer();
    if (std::string why = cannot_observe(t, launch); !why.empty())
        skip_case("under " + t.name + ", " + why);
    TempDir work;
    std::string log_path = work.path() + "/trace";
    std::string exe = reachable_program(program, launch, work);
    Launch resolved = launch;
    if (!resolved.tracing.wrapper.empty())
        resolved.tracing.wrapper[0] = need_tool(resolved.tracing.wrapper[0]);
    std::vector<std::string> argv = t.command(t.name, resolved, exe, log_path);
    if (argv[0] != exe)
        argv[0] = need_tool(argv[0]);
    std::vector<std::string> env = launch.tracing.on ? environment(t.env_set, t.env_unset) : environment({}, {});
    Child child = start(argv, env, launch);
    Result r = finish(child, launch, program_deadline, fs::path(exe).filename().string());
    if (!launch.tracing.on)
        return r;
    Trace trace = read_trace(t, log_path, r.err);
    if (t.one_process) {
        // The tracer and the program are one process, so the wait tells how
        // the program ended; a log that says otherwise was misread.
        if (trace.unobserved.empty() && trace.ending.how != Ending::How::unknown && trace.ending != r.ending) {
            std::ostringstream os;
            os << "the log of " << t.name << " says the program " << trace.ending << ", the wait that it " << r.ending;
            throw HarnessError(os.str());
        }
        trace.ending = r.ending;
    }
    static_cast<Trace&>(r) = std::move(trace);
    if (!r.unobserved.empty())
        skip_case("under " + t.name + ", " + r.unobserved);
    return r;
}

Result tool(const std::string& name, const ToolRun& how)
{
    std::vector<std::string> argv = {need_tool(name)};
    argv.insert(argv.end(), how.args.begin(), how.args.end());
    std::vector<std::string> set = {"LC_ALL=C"};  // its output is read by the tests
    set.insert(set.end(), how.env.begin(), how.env.end());
    // A compiler's temporary files, or mktemp's, go in a folder of the
    // run's own in the suite's: after Ctrl-C the keeper kills the tool and
    // removes them with the suite's folder, where TMPDIR would keep them.
    std::optional<TempDir> own_tmp;
    bool named = std::any_of(how.env.begin(), how.env.end(),
                             [](const std::string& entry) { return entry.rfind("TMPDIR=", 0) == 0; });
    if (!named) {
        own_tmp.emplace();
        if (how.unprivileged)
            chmod(own_tmp->path().c_str(), 01777);
        set.push_back("TMPDIR=" + own_tmp->path());
    }
    Launch launch;
    launch.tracing.on = false;
    launch.process.cwd = how.cwd;
    launch.process.unprivileged = how.unprivileged;
    Child child = start(argv, environment(set, {"LANGUAGE"}), launch);
    return finish(child, launch, tool_deadline, name);
}

}  // namespace ferry_test

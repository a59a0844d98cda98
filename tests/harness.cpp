// Running a program or a tool: finding it, starting it in a process group
// of its own, gathering its output within a deadline, and cleaning up
// after it and after the whole test binary.
#include "harness.h"

#include "ferry_test_paths.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ferry_test {

namespace {

// A program gets this long to end, a tool (cpack, lintian) longer: both
// well inside CTest's limit of 120 s, so that the harness, not CTest,
// stops what hangs and says so.
constexpr std::chrono::seconds program_deadline{60};
constexpr std::chrono::seconds tool_deadline{90};
// No case traces more than a megabyte; a trace far beyond that is of a
// program gone wrong, and is not worth reading.
constexpr std::uintmax_t longest_trace = 32u << 20;
// Output kept of one run; the largest case prints about 3 MB.
constexpr size_t longest_output = 64u << 20;

}  // namespace

std::string program_path(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return fs::absolute(name).string();
    const char* dir = std::getenv("FERRY_TEST_BIN_DIR");
    return fs::absolute(fs::path(dir && *dir ? dir : paths::bin_dir) / name).string();
}

// The suite's folder, and the keeper that cleans up after the test binary.
namespace {

struct Suite {
    std::string root;  // every TempDir is made in here
    int keeper = -1;   // the keeper's pipe: it reads the process groups to kill
};

Suite& suite()
{
    static Suite s;
    return s;
}

// In the keeper: a process of its own session, out of reach of the
// terminal's signals and of CTest's kill of the test binary's children.
// When the test binary ends, however it ends, its end of the pipe closes:
// the keeper then kills the process groups still registered and removes
// the suite's folder.
[[noreturn]] void keep(int in, const std::string& root)
{
    setsid();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        (void)signal(s, SIG_IGN);
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || dup2(in, 3) < 0)
        _exit(1);
    close_range(4, ~0U, 0);  // so that CTest sees the test's output end
    std::set<pid_t> groups;
    std::string pending;
    char buf[512];
    for (ssize_t n; (n = read(3, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            pid_t g = static_cast<pid_t>(std::strtol(pending.c_str() + 1, nullptr, 10));
            if (pending[0] == '+')
                groups.insert(g);
            else
                groups.erase(g);
        }
    }
    for (pid_t g : groups)
        kill(-g, SIGKILL);
    std::error_code ec;
    fs::remove_all(root, ec);
    _exit(0);
}

void tell_keeper(char what, pid_t group)
{
    std::string line = what + std::to_string(group) + "\n";
    ssize_t ignored = write(suite().keeper, line.data(), line.size());
    (void)ignored;
}

std::string temp_base()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Makes the suite's folder and starts the keeper that removes it, and
// kills whatever the suite started, once the test binary has ended.
void begin_suite()
{
    std::string tmpl = temp_base() + "/ferry-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw HarnessError("cannot make the suite's folder in " + temp_base() + " (TMPDIR): " + std::strerror(errno));
    chmod(tmpl.c_str(), 0755);
    int p[2];
    if (pipe2(p, O_CLOEXEC))
        throw HarnessError(std::string("pipe: ") + std::strerror(errno));
    // Forked twice, so that the keeper is no child of the test binary.
    pid_t middle = fork();
    if (middle < 0)
        throw HarnessError(std::string("fork: ") + std::strerror(errno));
    if (middle == 0) {
        close(p[1]);
        if (fork() == 0)
            keep(p[0], tmpl);
        _exit(0);
    }
    close(p[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    suite().root = tmpl;
    suite().keeper = p[1];
}

// Removes the suite's folder at a normal end.
void end_suite()
{
    std::error_code ec;
    fs::remove_all(suite().root, ec);
}

}  // namespace

TempDir::TempDir()
{
    if (suite().root.empty())
        throw HarnessError("no suite folder: the harness's main makes it");
    std::string tmpl = suite().root + "/XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw HarnessError("mkdtemp in " + suite().root + ": " + std::strerror(errno));
    path_ = tmpl;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const std::string& contents, int mode) const
{
    std::string p = path_ + "/" + name;
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (!f)
            throw HarnessError("cannot write " + p);
    }
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
}

// Finding the tools and the programs, each failure with its real cause.

std::string find_tool(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st = {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return "";
}

namespace {

bool on_noexec(const std::string& path)
{
    struct statvfs vfs = {};
    return statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC);
}

// Why this user may not run the file at path, or "".
std::string cannot_run(const std::string& path)
{
    if (access(path.c_str(), X_OK) == 0)
        return "";
    std::string why = std::strerror(errno);
    if (on_noexec(path)) {
        why += ": its file system is mounted noexec";
        if (path.rfind(suite().root + "/", 0) == 0)
            why += "; set TMPDIR to a folder on one that is not";
    }
    return why;
}

std::string package_of(const std::string& tool)
{
    if (tool == "prlimit")
        return "util-linux";
    if (tool == "groff")
        return "groff-base";
    if (tool == "dpkg-deb")
        return "dpkg";
    if (tool.rfind("qemu-", 0) == 0)
        return "qemu-user-static";
    return tool;
}

// The tool's path, or a HarnessError saying why it cannot be run.
std::string need_tool(const std::string& name)
{
    std::string path = find_tool(name);
    if (path.empty())
        throw HarnessError(name + " is missing: the tests need it; install the " + package_of(name) +
                           " package (scripts/deps test)");
    std::string why = cannot_run(path);
    if (!why.empty())
        throw HarnessError("the tests may not run " + name + " at " + path + ": " + why);
    return path;
}

// Why uid 65534 cannot enter dir and run a file in it, or "".
std::string closed_to_others(const std::string& dir)
{
    if (on_noexec(dir))
        return "its file system is mounted noexec";
    for (fs::path p = fs::absolute(dir);; p = p.parent_path()) {
        struct stat st = {};
        if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
            std::ostringstream mode;
            mode << std::oct << (st.st_mode & 07777);
            return p.string() + " is closed to other users (mode 0" + mode.str() + ")";
        }
        if (p == p.parent_path())
            return "";
    }
}

// The program to start: its path in the build tree, or, for a case that
// drops root, a copy that uid 65534 can reach (the build tree may sit
// where it cannot).
std::string reachable_program(const std::string& program, const Launch& launch, const TempDir& work)
{
    std::string exe = program_path(program);
    struct stat st = {};
    if (stat(exe.c_str(), &st) != 0)
        throw HarnessError("cannot reach the program " + exe + ": " + std::strerror(errno) +
                           "; build it, or set FERRY_TEST_BIN_DIR to the folder that holds it");
    std::string why = cannot_run(exe);
    if (!why.empty())
        throw HarnessError("the tests may not run the program " + exe + ": " + why);
    if (!launch.unprivileged || geteuid() != 0)
        return exe;
    std::string closed = closed_to_others(work.path());
    if (!closed.empty())
        throw HarnessError("this case runs a copy of the program as uid 65534 from the suite's folder " + suite().root +
                           ", but " + closed +
                           "; set TMPDIR to a folder that every user may enter, on a file system mounted without "
                           "noexec");
    std::string copy = work.path() + "/" + fs::path(exe).filename().string();
    fs::copy_file(exe, copy);
    chmod(copy.c_str(), 0755);
    work.file("trace", "", 0666);  // strace, too, runs as uid 65534
    return copy;
}

// The environment with `set` ("NAME=value") put in and the names in
// `unset` taken out.
std::vector<std::string> environment(const std::vector<std::string>& set, const std::vector<std::string>& unset)
{
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        bool drop = false;
        for (const auto& s : set)
            drop = drop || named(entry, s.substr(0, s.find('=')));
        for (const auto& u : unset)
            drop = drop || named(entry, u);
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

}  // namespace

// The steps of a run: start the child, gather what it prints until it
// ends or its deadline passes, reap it, read the trace.
namespace {

[[noreturn]] void child_fail(int errpipe, const char* what)
{
    int e = errno;
    std::string msg = std::string(what) + ": " + std::strerror(e);
    ssize_t ignored = write(errpipe, msg.data(), msg.size());
    (void)ignored;
    _exit(127);
}

// In the forked child: a process group of its own, so that the harness
// can stop it with all that it started; then the descriptors, signals and
// user that the launch asks for, and the exec.  Reports a failure through ep.
[[noreturn]] void start_child(const Launch& launch, char* const argv[], char* const envp[], int out, int err, int dead,
                              int ep)
{
    if (setpgid(0, 0))
        child_fail(ep, "setpgid");
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()))
        child_fail(ep, "chdir");
    if (launch.stdin_closed) {
        close(0);
    } else {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0)
            child_fail(ep, "stdin");
    }
    switch (launch.output) {
    case Output::capture:
        if (dup2(out, 1) < 0)
            child_fail(ep, "dup2");
        break;
    case Output::file:
    case Output::full: {
        const char* path = launch.output == Output::full ? "/dev/full" : launch.output_path.c_str();
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0)
            child_fail(ep, "stdout");
        break;
    }
    case Output::closed:
        close(1);
        break;
    case Output::no_reader:
        if (dup2(dead, 1) < 0)
            child_fail(ep, "dup2");
        break;
    }
    if (dup2(err, 2) < 0)
        child_fail(ep, "dup2");
    // SIGKILL and SIGSTOP refuse a new action, and need none.
    for (int s = 1; s < NSIG; s++)
        (void)signal(s, SIG_DFL);
    for (int s : launch.ignored_signals)
        if (signal(s, SIG_IGN) == SIG_ERR)
            child_fail(ep, "signal");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program gets no descriptor but the standard three, whatever the
    // test runner left open.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.traced) {
        // The trace of a program gone wrong stays within what the harness
        // reads: past that, SIGXFSZ stops strace (without a core), and the
        // deadline the program.
        rlimit size{};
        rlimit core{};
        if (getrlimit(RLIMIT_FSIZE, &size) || getrlimit(RLIMIT_CORE, &core))
            child_fail(ep, "getrlimit");
        size.rlim_cur = std::min<rlim_t>(size.rlim_cur, longest_trace);
        core.rlim_cur = 0;
        if (setrlimit(RLIMIT_FSIZE, &size) || setrlimit(RLIMIT_CORE, &core))
            child_fail(ep, "setrlimit");
    }
    if (launch.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
            child_fail(ep, "dropping root");
    }
    if (launch.empty_argv) {
        char* no_args[] = {nullptr};
        execve(argv[0], no_args, envp);
    } else {
        execve(argv[0], argv, envp);
    }
    child_fail(ep, argv[0]);
}

struct Child {
    pid_t pid = -1;  // also its process group
    int out = -1;
    int err = -1;
};

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (size_t i = 0; i < strings.size(); i++)
        out.push_back(strings[i].data());
    out.push_back(nullptr);
    return out;
}

// Kills what is left of the child's process group, then reaps the child;
// its wait status.  The group's number cannot be taken by another
// process until the child is reaped.
int reap(pid_t pid)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    tell_keeper('-', pid);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return wstatus;
}

// Forks and execs argv (argv[0] a path); returns once the exec is done.
Child start(std::vector<std::string> argv, std::vector<std::string> env, const Launch& launch)
{
    std::vector<char*> cargv = c_strings(argv);
    std::vector<char*> cenv = c_strings(env);
    int outp[2], errp[2], execp[2], deadp[2] = {-1, -1};
    if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC) || pipe2(execp, O_CLOEXEC))
        throw HarnessError(std::string("pipe: ") + std::strerror(errno));
    if (launch.output == Output::no_reader) {
        if (pipe2(deadp, O_CLOEXEC))
            throw HarnessError(std::string("pipe: ") + std::strerror(errno));
        close(deadp[0]);
    }

    pid_t pid = fork();
    if (pid < 0)
        throw HarnessError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
        start_child(launch, cargv.data(), cenv.data(), outp[1], errp[1], deadp[1], execp[1]);
    setpgid(pid, pid);  // the child does so too; whichever comes first
    tell_keeper('+', pid);
    for (int fd : {outp[1], errp[1], execp[1], deadp[1]})
        if (fd >= 0)
            close(fd);

    // The exec closes the pipe; a failure before it comes through it.
    std::string exec_error;
    char buf[512];
    for (ssize_t n; (n = read(execp[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            exec_error.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(execp[0]);
    if (!exec_error.empty()) {
        close(outp[0]);
        close(errp[0]);
        reap(pid);
        throw HarnessError("could not start " + argv[0] + ": " + exec_error);
    }
    return Child{pid, outp[0], errp[0]};
}

bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads what the child prints until it has ended and closed its output,
// or the deadline passes; whether it ended in time.  Closes the pipes.
bool gather(const Child& child, Clock::time_point deadline, Result& r)
{
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    std::vector<char> buf(65536);
    bool in_time = true;
    while (open_count > 0 || !has_ended(child.pid)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            in_time = false;
            break;
        }
        if (open_count == 0) {
            // Its output closed, the child is looked at every 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
            continue;
        }
        if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
            throw HarnessError(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                if (sinks[i]->size() < longest_output)
                    sinks[i]->append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    return in_time;
}

// The launch's side task, in a thread of its own until the child has
// ended, whatever happens meanwhile.
class SideTask {
public:
    explicit SideTask(const std::function<void(const std::atomic<bool>&)>& task)
    {
        if (task)
            thread_ = std::thread(task, std::cref(ended_));
    }
    ~SideTask() { stop(); }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;
    void stop()
    {
        ended_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// Waits for the started child within its deadline, with the launch's
// side task running meanwhile; kills it and its whole group when the
// deadline passes.
Result finish(const Child& child, const Launch& launch, std::chrono::seconds limit, const std::string& what)
{
    SideTask side(launch.alongside);
    Result r;
    bool in_time = gather(child, Clock::now() + limit, r);
    if (!in_time)
        kill(-child.pid, SIGKILL);
    int wstatus = reap(child.pid);
    side.stop();
    if (!in_time)
        throw HarnessError(what + " did not end within " + std::to_string(limit.count()) +
                           " s: it was killed, with all that it started");
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }
    return r;
}

// The trace of a launch that printed `err` on standard error.
Trace read_trace(const std::string& trace_path, const std::string& err)
{
    std::error_code ec;
    std::uintmax_t size = fs::file_size(trace_path, ec);
    if (!ec && size >= longest_trace)
        throw HarnessError("the trace has " + std::to_string(size >> 20) + " MB, more than any case makes; not read");
    Trace t = emulator().empty() ? parse_strace(slurp(trace_path)) : parse_qemu(slurp(trace_path));
    if (!t.started)
        throw HarnessError("the tracer did not start the program: " +
                           (err.empty() ? std::string("it said nothing") : brief(err)));
    return t;
}

}  // namespace

Result run(const std::string& program, const Launch& launch)
{
    if (launch.traced && launch.empty_argv)
        throw std::invalid_argument("run: an empty argument vector is for untraced launches only; the tracer "
                                    "would take the program's place in it");
    TempDir work;
    std::string trace_path = work.path() + "/trace";
    std::string exe = reachable_program(program, launch, work);
    std::vector<std::string> argv = {exe};
    std::vector<std::string> env = environment({}, {});
    if (!emulator().empty()) {
        std::string why = emulator_cannot(launch);
        if (!why.empty())
            throw std::invalid_argument("run: under " + emulator() + ", " + why);
        argv = qemu_command(launch, exe, trace_path);
        argv[0] = need_tool(argv[0]);
    } else if (launch.traced) {
        Launch resolved = launch;
        if (!resolved.wrapper.empty())
            resolved.wrapper[0] = need_tool(resolved.wrapper[0]);
        argv = strace_command(resolved, exe, trace_path);
        argv[0] = need_tool(argv[0]);
        env = environment({"LC_ALL=C"}, {"LANGUAGE"});
    } else {
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    }
    Child child = start(argv, env, launch);
    Result r = finish(child, launch, program_deadline, fs::path(exe).filename().string());
    if (launch.traced)
        static_cast<Trace&>(r) = read_trace(trace_path, r.err);
    return r;
}

Result tool(const std::string& name, const ToolRun& how)
{
    std::vector<std::string> argv = {need_tool(name)};
    argv.insert(argv.end(), how.args.begin(), how.args.end());
    std::vector<std::string> set = {"LC_ALL=C"};  // its output is read by the tests
    set.insert(set.end(), how.env.begin(), how.env.end());
    Launch launch;
    launch.traced = false;
    launch.cwd = how.cwd;
    Child child = start(argv, environment(set, {"LANGUAGE"}), launch);
    return finish(child, launch, tool_deadline, name);
}

}  // namespace ferry_test

// A program under test that ends early must not take the test binary with
// it through a write of the FIFO feeder; children get the default back.
int main(int argc, char** argv)
{
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    try {
        ferry_test::begin_suite();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    int status = RUN_ALL_TESTS();
    ferry_test::end_suite();
    return status;
}

#include "harness.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace ferry_test {

std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.name << "(" << c.fd << ", " << c.len << ") = " << c.result;
    if (!c.error.empty())
        os << " " << c.error;
    if (c.injected)
        os << " (injected)";
    return os;
}

Call rd(int fd, long len, long result)
{
    return Call{"read", fd, len, result, "", false};
}

Call wr(long len, long result)
{
    return Call{"write", 1, len, result, "", false};
}

std::string program_path(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* dir = std::getenv("FERRY_TEST_BIN_DIR");
    return std::string(dir && *dir ? dir : FERRY_BIN_DIR) + "/" + name;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/ferry-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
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
            throw std::runtime_error("cannot write " + p);
    }
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
}

std::string every_byte(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);  // all 256 values in each 256 bytes
    return s;
}

std::vector<Call> simulate(const FerryProgram& program, const std::vector<long>& pieces, int fd)
{
    const auto asked = static_cast<long>(program.read_size);
    const auto block = static_cast<long>(program.write_size);
    std::vector<Call> calls;
    long gathered = 0;
    for (long piece : pieces) {
        for (long left = piece; left > 0;) {
            long got = std::min(asked, left);
            calls.push_back(rd(fd, asked, got));
            left -= got;
            for (gathered += got; gathered >= block; gathered -= block)
                calls.push_back(wr(block, block));
        }
    }
    calls.push_back(rd(fd, asked, 0));
    if (gathered > 0)
        calls.push_back(wr(gathered, gathered));
    return calls;
}

std::vector<Call> simulate_file(const FerryProgram& program, long n, int fd)
{
    return simulate(program, {n}, fd);
}

std::vector<Call> data_calls(const Result& r)
{
    std::vector<Call> out;
    for (const auto& c : r.calls)
        if (!(c.name == "write" && c.fd == 2))
            out.push_back(c);
    return out;
}

std::string first_difference(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    size_t n = std::min(actual.size(), expected.size());
    std::ostringstream os;
    for (size_t i = 0; i < n; i++) {
        if (!(actual[i] == expected[i])) {
            os << "call " << i << " is " << actual[i] << ", expected " << expected[i];
            return os.str();
        }
    }
    if (actual.size() != expected.size()) {
        os << actual.size() << " calls, expected " << expected.size();
        if (actual.size() > n)
            os << "; the first extra one is " << actual[n];
        else
            os << "; the first missing one is " << expected[n];
    }
    return os.str();
}

namespace {

std::string excerpt(const std::string& s, size_t from)
{
    std::ostringstream os;
    os << '"';
    for (size_t i = from; i < s.size() && i < from + 24; i++) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\')
            os << s[i];
        else
            os << "\\x"
               << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    }
    os << (s.size() > from + 24 ? "\"..." : "\"");
    return os.str();
}

}  // namespace

std::string byte_difference(const std::string& actual, const std::string& expected)
{
    size_t n = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < n && actual[at] == expected[at])
        at++;
    if (at == actual.size() && at == expected.size())
        return "";
    std::ostringstream os;
    os << actual.size() << " bytes, expected " << expected.size() << "; from byte " << at << " it has "
       << excerpt(actual, at) << ", expected " << excerpt(expected, at);
    return os.str();
}

Shell sh(const std::string& command)
{
    Shell r;
    // The commands are the tests' own, with their paths quoted.
    FILE* p = popen((command + " 2>&1").c_str(), "r");  // NOLINT(cert-env33-c)
    if (!p)
        throw std::runtime_error("popen failed");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {

void parse_trace(const std::string& text, Result& r)
{
    // An error's text may hold brackets of its own, as in some languages.
    static const std::regex call_re(
        R"(^(read|write)\((\d+), .*, (\d+)\)\s+= (-?\d+)(?: (E[A-Z0-9]+) \(.*?\))?( \(INJECTED\))?$)");
    static const std::regex open_re(R"(^(?:open|openat)\((.*)\)\s+= (-?\d+).*$)");
    static const std::regex exec_re(R"(^execve\(.*\)\s+= 0$)");
    static const std::regex exit_re(R"(^\+\+\+ exited with (\d+) \+\+\+$)");
    static const std::regex kill_re(R"(^\+\+\+ killed by (SIG[A-Z0-9]+)( \(core dumped\))? \+\+\+$)");

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Whatever ran before the program (a wrapper such as prlimit) is not its own.
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); i++)
        if (std::regex_match(lines[i], exec_re))
            start = i + 1;
    for (size_t i = start; i < lines.size(); i++) {
        const std::string& line = lines[i];
        std::smatch m;
        if (std::regex_match(line, m, call_re)) {
            Call c;
            c.name = m[1];
            c.fd = std::stoi(m[2]);
            c.len = std::stol(m[3]);
            c.result = std::stol(m[4]);
            c.error = m[5];
            c.injected = m[6].matched;
            r.calls.push_back(c);
        } else if (std::regex_match(line, m, open_re)) {
            r.opens.push_back(Open{m[1], std::stol(m[2])});
        } else if (std::regex_match(line, m, exit_re)) {
            r.status = std::stoi(m[1]);
            r.signal = 0;
        } else if (std::regex_match(line, m, kill_re)) {
            r.status = -1;
            std::string name = m[1];
            for (int s = 1; s < NSIG; s++) {
                const char* abbrev = sigabbrev_np(s);
                if (abbrev && name == std::string("SIG") + abbrev)
                    r.signal = s;
            }
        } else if (line.rfind("--- SIG", 0) != 0) {
            r.unexpected.push_back(line);
        }
    }
}

[[noreturn]] void child_fail(int errpipe, const char* what)
{
    int e = errno;
    std::string msg = std::string(what) + ": " + std::strerror(e);
    ssize_t ignored = write(errpipe, msg.data(), msg.size());
    (void)ignored;
    _exit(127);
}

// In the forked child: set up the descriptors, signals and user that the
// launch asks for, then exec; reports a failure through ep.
[[noreturn]] void start_child(const Launch& launch, char* const argv[], int out, int err, int dead, int ep)
{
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
    if (launch.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
            child_fail(ep, "dropping root");
    }
    if (launch.traced) {
        // strace runs in the C locale, since the harness reads what it
        // writes; its -E options give the program the caller's back.
        setenv("LC_ALL", "C", 1);
        unsetenv("LANGUAGE");
    }
    if (launch.empty_argv) {
        char* no_args[] = {nullptr};
        execve(argv[0], no_args, environ);
    } else {
        execvp(argv[0], argv);
    }
    child_fail(ep, argv[0]);
}

}  // namespace

Result run(const std::string& program, const Launch& launch)
{
    if (launch.traced && launch.empty_argv)
        throw std::invalid_argument("run: an empty argument vector is for untraced launches only; the tracer "
                                    "would take the program's place in it");
    TempDir work;
    std::string trace_path = work.path() + "/trace";
    std::string exe = program_path(program);
    if (launch.unprivileged && geteuid() == 0) {
        // The build tree may sit where an ordinary user cannot reach it.
        std::string copy = work.path() + "/" + fs::path(exe).filename().string();
        fs::copy_file(exe, copy);
        chmod(copy.c_str(), 0755);
        exe = copy;
        work.file("trace", "", 0666);
    }

    std::vector<std::string> argv;
    if (launch.traced) {
        argv = {"strace", "-o", trace_path, "-s", "0", "-e", "trace=execve,open,openat,read,write"};
        for (const char* name : {"LC_ALL", "LANGUAGE"}) {
            const char* value = std::getenv(name);
            argv.emplace_back("-E");
            argv.push_back(value ? std::string(name) + "=" + value : name);
        }
        for (const auto& inj : launch.inject) {
            argv.push_back("-e");
            argv.push_back("inject=" + inj);
        }
        argv.push_back("--");
        argv.insert(argv.end(), launch.wrapper.begin(), launch.wrapper.end());
    }
    argv.push_back(exe);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (size_t i = 0; i < argv.size(); i++)
        cargv.push_back(argv[i].data());
    cargv.push_back(nullptr);

    int outp[2], errp[2], execp[2], deadp[2] = {-1, -1};
    if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC) || pipe2(execp, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    if (launch.output == Output::no_reader) {
        if (pipe2(deadp, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
        close(deadp[0]);
    }

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        start_child(launch, cargv.data(), outp[1], errp[1], deadp[1], execp[1]);

    close(outp[1]);
    close(errp[1]);
    close(execp[1]);
    if (deadp[1] >= 0)
        close(deadp[1]);

    std::thread side;
    if (launch.alongside)
        side = std::thread(launch.alongside);

    Result r;
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (side.joinable())
        side.join();

    std::string exec_error;
    for (ssize_t n; (n = read(execp[0], buf, sizeof buf)) > 0;)
        exec_error.append(buf, static_cast<size_t>(n));
    close(execp[0]);
    if (!exec_error.empty()) {
        if (launch.traced && exec_error.rfind("strace:", 0) == 0)
            ADD_FAILURE() << "strace is missing: the tests watch the programs with it; "
                             "install the strace package ("
                          << exec_error << ")";
        else
            ADD_FAILURE() << "could not start the program: " << exec_error;
        return r;
    }

    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }
    if (launch.traced) {
        r.trace = slurp(trace_path);
        r.status = -2;  // the trace must say how the program ended
        parse_trace(r.trace, r);
    }
    return r;
}

}  // namespace ferry_test

// A program under test that ends early must not take the test binary with
// it through a write of the FIFO feeder; children get the default back.
int main(int argc, char** argv)
{
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

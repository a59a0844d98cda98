// Processes: starting a child in a process group of its own, gathering
// what it prints within a deadline, and reaping it with all it started.
#include "process.h"

#include "suite.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace ferry_test {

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

namespace {

// Output kept of one run; the largest case prints about 3 MB.
constexpr size_t longest_output = 64u << 20;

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
    if (!launch.process.cwd.empty() && chdir(launch.process.cwd.c_str()))
        child_fail(ep, "chdir");
    if (launch.stdio.in == Input::closed) {
        close(0);
    } else {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0)
            child_fail(ep, "stdin");
    }
    switch (launch.stdio.out) {
    case Output::capture:
        if (dup2(out, 1) < 0)
            child_fail(ep, "dup2");
        break;
    case Output::file:
    case Output::full: {
        const char* path = launch.stdio.out == Output::full ? "/dev/full" : launch.stdio.out_path.c_str();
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
    for (int s : launch.process.ignored_signals)
        if (signal(s, SIG_IGN) == SIG_ERR)
            child_fail(ep, "signal");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program gets no descriptor but the standard three, whatever the
    // test runner left open.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (launch.tracing.on) {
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
    if (launch.process.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) || setgid(65534) || setuid(65534))
            child_fail(ep, "dropping root");
    }
    if (launch.process.empty_argv) {
        char* no_args[] = {nullptr};
        execve(argv[0], no_args, envp);
    } else {
        execve(argv[0], argv, envp);
    }
    child_fail(ep, argv[0]);
}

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

}  // namespace

Child start(std::vector<std::string> argv, std::vector<std::string> env, const Launch& launch)
{
    std::vector<char*> cargv = c_strings(argv);
    std::vector<char*> cenv = c_strings(env);
    int outp[2], errp[2], execp[2], deadp[2] = {-1, -1};
    if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC) || pipe2(execp, O_CLOEXEC))
        throw HarnessError(std::string("pipe: ") + std::strerror(errno));
    if (launch.stdio.out == Output::no_reader) {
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
    if (WIFEXITED(wstatus))
        r.ending = exited(WEXITSTATUS(wstatus));
    else if (WIFSIGNALED(wstatus))
        r.ending = killed(WTERMSIG(wstatus));
    return r;
}

}  // namespace ferry_test

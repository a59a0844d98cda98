// The suite's folder and the keeper that cleans up after the test binary.
#include "suite.h"

#include "harness.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace ferry_test {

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
    // A killed process may still be ending, and make a file behind the
    // removal: it is tried again until the folder is gone, for nothing can
    // be made in a removed folder (for a few seconds at most).
    std::error_code ec;
    for (int tries = 0; tries < 300; tries++) {
        fs::remove_all(root, ec);
        if (!fs::exists(root, ec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _exit(0);
}

std::string temp_base()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

const std::string& suite_root()
{
    return suite().root;
}

void tell_keeper(char what, pid_t group)
{
    std::string line = what + std::to_string(group) + "\n";
    ssize_t ignored = write(suite().keeper, line.data(), line.size());
    (void)ignored;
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

}  // namespace ferry_test

// Runs a command with its output to /dev/null and prints the memory of the
// exec'd program alone, in KiB: its peak resident size (VmHWM), and the
// anonymous and file-backed parts resident when it exits.  GNU time's %M
// is the kernel's ru_maxrss, a different count.
//   ferry_ownmem COMMAND [ARG...]
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util.h"

namespace {

// The KiB of one "Field:   123 kB" line of /proc/PID/status, or -1.
long status_kib(const std::string& status, const char* field)
{
    size_t at = status.find(std::string("\n") + field + ":");
    if (at == std::string::npos)
        return -1;
    const char* text = status.c_str() + at + strlen(field) + 2;
    char* end = nullptr;
    long kib = strtol(text, &end, 10);
    return end == text ? -1 : kib;
}

std::string read_status(pid_t pid)
{
    std::string text = "\n";
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (ssize_t n = 0; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Lets the stopped child go on, handing it the signal it stopped for.
void resume(pid_t pid, int sig)
{
    // ptrace takes the signal number in its pointer argument.
    ptrace(PTRACE_CONT, pid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(sig)));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        (void)fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return status_usage;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return status_failed;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int st = 0;
    // The first stop is the exec.
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
        (void)fprintf(stderr, "ownmem: %s did not start\n", argv[1]);
        return status_failed;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    resume(pid, 0);
    std::string at_exit;
    while (waitpid(pid, &st, 0) == pid) {
        if (WIFEXITED(st) || WIFSIGNALED(st))
            break;
        int sig = WSTOPSIG(st);
        if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            // The memory is all still there at this stop.
            at_exit = read_status(pid);
            sig = 0;
        }
        resume(pid, sig);
    }
    if (at_exit.size() < 2 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        (void)fprintf(stderr, "ownmem: %s failed\n", argv[1]);
        return status_failed;
    }
    return printf("%ld %ld %ld\n", status_kib(at_exit, "VmHWM"), status_kib(at_exit, "RssAnon"),
                  status_kib(at_exit, "RssFile") + status_kib(at_exit, "RssShmem")) > 0
               ? 0
               : status_failed;
}

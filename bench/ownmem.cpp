// Runs a command with its output to /dev/null and prints the memory of the
// exec'd program alone, in KiB: its peak resident size (VmHWM), and the
// anonymous and file-backed parts resident when it exits.  GNU time's %M
// also counts what the forked child had before the exec.
//   ferry_ownmem COMMAND [ARG...]
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

long status_kib(const std::string& status, const char* field)
{
    size_t at = status.find(std::string("\n") + field + ":");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen(field) + 2);
}

std::string read_status(pid_t pid)
{
    std::string text = "\n";
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    fclose(f);
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0)
        return perror("fork"), 1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int st = 0;
    // The first stop is the exec.
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st))
        return fprintf(stderr, "ownmem: %s did not start\n", argv[1]), 1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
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
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
    if (at_exit.size() < 2 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return fprintf(stderr, "ownmem: %s failed\n", argv[1]), 1;
    printf("%ld %ld %ld\n", status_kib(at_exit, "VmHWM"), status_kib(at_exit, "RssAnon"),
           status_kib(at_exit, "RssFile") + status_kib(at_exit, "RssShmem"));
    return 0;
}

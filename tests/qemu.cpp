// qemu-user as the tracer, for programs built for another CPU: strace
// cannot see inside the emulator, so the calls come from qemu's own log of
// the guest's system calls (-strace).
#include "tracer.h"

#include <cstring>
#include <regex>
#include <sstream>

namespace ferry_test {

std::vector<std::string> qemu_command(const std::string& emulator, const Launch& launch, const std::string& exe,
                                      const std::string& log_path)
{
    std::vector<std::string> argv = {emulator};
    if (launch.tracing.on)
        argv.insert(argv.end(), {"-strace", "-D", log_path});
    argv.push_back(exe);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

Tracer qemu_tracer(const std::string& emulator)
{
    return Tracer{.name = emulator,
                  .command = qemu_command,
                  .parse = parse_qemu,
                  .one_process = true,
                  .blind = {
                      {Need::fault_injection, "qemu cannot inject faults"},
                      {Need::wrapper, "the wrapper would limit qemu, not the program alone"},
                      // qemu's log takes the lowest free descriptor, which would then
                      // be the program's standard input or output.
                      {Need::closed_standard_descriptor, "qemu's log would take the closed descriptor"},
                      {Need::empty_argv, "qemu takes the program as its own argument"},
                  }};
}

namespace {

// qemu holds its log open on descriptor 3, the lowest free one when the
// standard three are open, so each of the program's own descriptors comes
// one higher than it would natively.
constexpr int log_fd = 3;

int native_fd(long fd)
{
    return static_cast<int>(fd > log_fd ? fd - 1 : fd);
}

std::string errno_name(int e)
{
    const char* name = strerrorname_np(e);
    return name ? name : "E" + std::to_string(e);
}

}  // namespace

Trace parse_qemu(const std::string& log)
{
    static const std::regex call_re(R"(^\d+ (read|write)\((\d+),0x[0-9a-f]+,(\d+)\) = (-?\d+)(?: errno=(\d+) .*)?$)");
    static const std::regex open_re(R"re(^\d+ openat\((\w+),"(.*)",([A-Z_|]+)(?:,\d+)?\) = (-?\d+)(?: errno=.*)?$)re");
    static const std::regex exit_re(R"(^\d+ exit_group\((\d+)\)$)");
    static const std::regex signal_re(R"(^--- (SIG[A-Z0-9]+) \{.*\} ---$)");
    // Any other call; one of those above in a form of its own is unknown.
    static const std::regex other_re(R"(^\d+ (?!(?:read|write|openat|exit_group)\()(\w+\(.*|Unknown syscall \d+)$)");
    // A call that a signal ended: qemu 10 logs it without its result.
    static const std::regex cut_re(R"(^\d+ (read|write)\((\d+),0x[0-9a-f]+,(\d+)\)$)");
    // qemu names a call that it does not know by its number.
    static const std::regex name_re(R"(^\d+ (?:(\w+)\(|Unknown syscall (\d+)$))");

    Trace t;
    std::istringstream in(log);
    std::string last_signal;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        t.started = true;
        if (std::regex_search(line, m, name_re))
            t.every_call.push_back(m[1].matched ? m[1].str() : "syscall " + m[2].str());
        if (std::regex_match(line, m, call_re)) {
            Call c;
            c.name = m[1];
            c.fd = native_fd(std::stol(m[2]));
            c.len = std::stol(m[3]);
            c.result = std::stol(m[4]);
            if (m[5].matched)
                c.error = errno_name(std::stoi(m[5]));
            t.calls.push_back(c);
        } else if (std::regex_match(line, m, open_re)) {
            long fd = std::stol(m[4]);
            t.opens.push_back(Open{
                .path = m[2], .flags = m[3], .from_cwd = m[1] == "AT_FDCWD", .result = fd < 0 ? fd : native_fd(fd)});
        } else if (std::regex_match(line, m, exit_re)) {
            t.ending = exited(std::stoi(m[1]));
        } else if (std::regex_match(line, m, signal_re)) {
            last_signal = m[1];
        } else if (std::regex_match(line, m, cut_re)) {
            t.unobserved = "its log shows " + std::string(m[1]) + "(" + std::to_string(native_fd(std::stol(m[2]))) +
                           ", " + std::string(m[3]) + ") without its result, which a signal cut short";
        } else if (!std::regex_match(line, other_re)) {
            t.unexpected.push_back(line);
        }
    }
    // A signal that the log shows and no exit after it ended the program.
    if (t.ending.how == Ending::How::unknown && !last_signal.empty())
        t.ending = killed(signal_number(last_signal));
    return t;
}

}  // namespace ferry_test

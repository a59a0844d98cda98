// The tracer: the one that the suite chose at its start, how it starts a
// program, how its log is read, and what it cannot observe.
#ifndef FERRY_TESTS_TRACER_H
#define FERRY_TESTS_TRACER_H

#include "harness.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ferry_test {

// What a launch may need of its tracer beyond the program's opens, reads,
// writes and ending.
enum class Need {
    fault_injection,
    wrapper,                     // a program such as prlimit runs the program
    closed_standard_descriptor,  // descriptor 0 or 1 closed
    empty_argv,                  // no argument 0
};
std::vector<Need> needs(const Launch& launch);

struct Tracer {
    std::string name;  // its program, looked up on PATH
    // The command line that starts the program exe, traced or not, with
    // the log (when traced) at log_path; `tracer` is the name above.
    std::function<std::vector<std::string>(const std::string& tracer, const Launch& launch, const std::string& exe,
                                           const std::string& log_path)>
        command;
    // Put into, and taken out of, the tracer's environment in a traced
    // launch; the tracer may give the program the caller's values back, as
    // strace's command line does for the locale.
    std::vector<std::string> env_set{};
    std::vector<std::string> env_unset{};
    // Reads the log of one traced launch.
    std::function<Trace(const std::string& log)> parse;
    // The tracer and the program are one process, so the wait tells how
    // the program ended; else the log does.
    bool one_process = false;
    // What it cannot observe, each with the reason.
    std::map<Need, std::string> blind{};
};

// Chooses the tracer from the environment, once: qemu-user when
// FERRY_TEST_QEMU names an emulator (qemu-aarch64-static, say) for programs
// built for another CPU, else strace.
void choose_tracer();
const Tracer& tracer();

// Why the tracer cannot run this launch as asked, or "".
std::string cannot_observe(const Tracer& t, const Launch& launch);

Tracer strace_tracer();
std::vector<std::string> strace_command(const std::string& strace, const Launch& launch, const std::string& exe,
                                        const std::string& log_path);
Trace parse_strace(const std::string& log);

Tracer qemu_tracer(const std::string& emulator);
std::vector<std::string> qemu_command(const std::string& emulator, const Launch& launch, const std::string& exe,
                                      const std::string& log_path);
Trace parse_qemu(const std::string& log);

}  // namespace ferry_test

#endif

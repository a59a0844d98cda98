// strace as the tracer, for programs that run on this CPU: its command
// line, and what its trace says.
#include "tracer.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

namespace ferry_test {

std::vector<std::string> strace_command(const std::string& strace, const Launch& launch, const std::string& exe,
                                        const std::string& log_path)
{
    if (!launch.tracing.on) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        return argv;
    }
    std::vector<std::string> argv = {strace, "-o", log_path, "-s", "0"};
    if (launch.tracing.whole)
        argv.emplace_back("-f");
    else
        argv.insert(argv.end(), {"-e", "trace=execve,open,openat,read,write"});
    // strace itself runs in the C locale, since the harness reads what it
    // writes; the program gets the caller's locale back.
    for (const char* name : {"LC_ALL", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        argv.emplace_back("-E");
        argv.push_back(value ? std::string(name) + "=" + value : name);
    }
    for (const auto& inj : launch.tracing.inject) {
        argv.emplace_back("-e");
        argv.push_back("inject=" + inj);
    }
    argv.emplace_back("--");
    argv.insert(argv.end(), launch.tracing.wrapper.begin(), launch.tracing.wrapper.end());
    argv.push_back(exe);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

Tracer strace_tracer()
{
    // strace runs in the C locale, since the harness reads what it writes.
    return Tracer{.name = "strace",
                  .command = strace_command,
                  .env_set = {"LC_ALL=C"},
                  .env_unset = {"LANGUAGE"},
                  .parse = parse_strace};
}

namespace {

// A string as strace shows it, in C's escapes, back to its bytes.
std::string c_unescape(const std::string& s)
{
    static const std::string named = "n\nt\tr\rv\vf\fa\ab\b";
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        size_t at = named.find(e);
        if (at != std::string::npos && at % 2 == 0) {
            out += named[at + 1];
        } else if (e == 'x' || (e >= '0' && e <= '7')) {
            // \xHH, or up to three octal digits
            const bool hex = e == 'x';
            const size_t from = hex ? i + 1 : i;
            size_t n = 0;
            int value = 0;
            for (; n < (hex ? 2u : 3u) && from + n < s.size(); n++) {
                const char d = s[from + n];
                const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(d))
                                      ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                                      : 99;
                if (digit >= (hex ? 16 : 8))
                    break;
                value = value * (hex ? 16 : 8) + digit;
            }
            out += static_cast<char>(value);
            i = from + n - 1;
        } else {
            out += e;  // \" and \\ alike
        }
    }
    return out;
}

}  // namespace

int signal_number(const std::string& name)
{
    for (int s = 1; s < NSIG; s++) {
        const char* abbrev = sigabbrev_np(s);
        if (abbrev && name == std::string("SIG") + abbrev)
            return s;
    }
    return 0;
}

Trace parse_strace(const std::string& log)
{
    // An error's text may hold brackets of its own, as in some languages.
    static const std::regex call_re(
        R"(^(read|write)\((\d+), .*, (\d+)\)\s+= (-?\d+)(?: (E[A-Z0-9]+) \(.*?\))?( \(INJECTED\))?$)");
    static const std::regex open_re(
        R"re(^(open|openat)\((?:(\w+), )?"((?:[^"\\]|\\.)*)", ([^,)]*)[^)]*\)\s+= (-?\d+).*$)re");
    static const std::regex exec_re(R"(^execve\(.*\)\s+= 0$)");
    static const std::regex exit_re(R"(^\+\+\+ exited with (\d+) \+\+\+$)");
    static const std::regex kill_re(R"(^\+\+\+ killed by (SIG[A-Z0-9]+)( \(core dumped\))? \+\+\+$)");
    // strace on x86-64 names the personality of a 32-bit program when it
    // meets it: a note, not a call.
    static const std::regex personality_re(R"(^\[ Process PID=\d+ runs in [ \w]+ mode\. \]$)");
    // Under -f each line starts with the process's id.
    static const std::regex pid_re(R"(^\d+ +)");
    static const std::regex name_re(R"(^(\w+)\()");

    Trace t;
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(line, pid_re, "", std::regex_constants::format_first_only));
    // Whatever ran before the program (a wrapper such as prlimit) is not its own.
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (std::regex_match(lines[i], exec_re)) {
            start = i + 1;
            t.started = true;
        }
    }
    for (size_t i = start == 0 ? 0 : start - 1; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_search(lines[i], m, name_re))
            t.every_call.push_back(m[1]);
    }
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
            t.calls.push_back(c);
        } else if (std::regex_match(line, m, open_re)) {
            t.opens.push_back(Open{.path = c_unescape(m[3]),
                                   .flags = m[4],
                                   .from_cwd = m[1] == "open" || m[2] == "AT_FDCWD",
                                   .result = std::stol(m[5])});
        } else if (std::regex_match(line, m, exit_re)) {
            t.ending = exited(std::stoi(m[1]));
        } else if (std::regex_match(line, m, kill_re)) {
            t.ending = killed(signal_number(m[1]));
        } else if (line.rfind("--- SIG", 0) != 0 && !std::regex_match(line, personality_re)) {
            t.unexpected.push_back(line);
        }
    }
    return t;
}

}  // namespace ferry_test

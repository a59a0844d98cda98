// Processes: starting a child in a process group of its own, gathering
// what it prints within a deadline, and reaping it with all it started.
#ifndef FERRY_TESTS_PROCESS_H
#define FERRY_TESTS_PROCESS_H

#include "harness.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ferry_test {

// No case traces more than a megabyte; a trace far beyond that is of a
// program gone wrong, and is not worth reading.
constexpr std::uintmax_t longest_trace = 32u << 20;

// The environment with `set` ("NAME=value") put in and the names in
// `unset` taken out.
std::vector<std::string> environment(const std::vector<std::string>& set, const std::vector<std::string>& unset);

struct Child {
    pid_t pid = -1;  // also its process group
    int out = -1;
    int err = -1;
};

// Forks and execs argv (argv[0] a path) with the launch's descriptors,
// signals, user and folder; returns once the exec is done.
Child start(std::vector<std::string> argv, std::vector<std::string> env, const Launch& launch);

// Waits for the started child within `limit`, with the launch's side task
// running meanwhile; kills it and its whole group when the time is up.
// What it printed, and its ending from the wait.
Result finish(const Child& child, const Launch& launch, std::chrono::seconds limit, const std::string& what);

}  // namespace ferry_test

#endif

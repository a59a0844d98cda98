// The suite's folder in TMPDIR, and the keeper: a process that, once the
// test binary has ended however it ended, kills what the suite started
// and removes the folder.
#ifndef FERRY_TESTS_SUITE_H
#define FERRY_TESTS_SUITE_H

#include <sys/types.h>

#include <string>

namespace ferry_test {

// Makes the suite's folder and starts the keeper.
void begin_suite();
// Removes the suite's folder at a normal end.
void end_suite();
// The suite's folder; every TempDir is made in it.
const std::string& suite_root();
// Tells the keeper of a process group to kill ('+') or no longer to ('-').
void tell_keeper(char what, pid_t group);

}  // namespace ferry_test

#endif

// The reasons of skipped cases, for the lines that CTest prints after its
// cases: CTest shows a skipped case's own output only with -V.  A case
// run with FERRY_TEST_SKIPS naming a folder leaves there, when it skips,
// a file with its name and its reason; tests/skips.cmake.in prints them.
#ifndef FERRY_TESTS_SKIPS_H
#define FERRY_TESTS_SKIPS_H

namespace ferry_test {

// Records each skip from here on, when FERRY_TEST_SKIPS is set.
void record_skips();

}  // namespace ferry_test

#endif

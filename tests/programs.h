// The programs of the generated table, for the cases that run each of them.
#ifndef FERRY_TESTS_PROGRAMS_H
#define FERRY_TESTS_PROGRAMS_H

#include "ferry_programs.h"
#include "harness.h"

#include <ostream>
#include <vector>

// Test names and failure messages show a program by its name.
inline void PrintTo(const FerryProgram& p, std::ostream* os)
{
    *os << p.name;
}

namespace ferry_test {

inline Sizes sizes_of(const FerryProgram& p)
{
    return {.read = static_cast<long>(p.read_size), .write = static_cast<long>(p.write_size)};
}

inline std::vector<Call> simulate(const FerryProgram& p, const std::vector<long>& pieces, int fd = 3)
{
    return simulate(sizes_of(p), pieces, fd);
}

inline std::vector<Call> simulate_file(const FerryProgram& p, long n, int fd = 3)
{
    return simulate_file(sizes_of(p), n, fd);
}

}  // namespace ferry_test

#endif

// The test binary's start and end: the tracer chosen, the suite's folder
// and its keeper made, the cases run, the folder removed.
#include "harness.h"
#include "skips.h"
#include "suite.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

// A program under test that ends early must not take the test binary with
// it through a write of the FIFO feeder; children get the default back.
int main(int argc, char** argv)
{
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Another build's programs: which folder, and which machine they are
    // for, so that a run shows it did not test the native ones.
    const char* bin_dir = std::getenv("FERRY_TEST_BIN_DIR");
    if (bin_dir && *bin_dir)
        std::cout << "ferry_tests: testing the programs in " << bin_dir << ": " << ferry_test::programs_machine()
                  << "\n"
                  << std::flush;
    ferry_test::record_skips();
    try {
        ferry_test::choose_tracer();
        ferry_test::begin_suite();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    int status = RUN_ALL_TESTS();
    ferry_test::end_suite();
    return status;
}

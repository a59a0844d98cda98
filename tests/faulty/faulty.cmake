# The faulty copiers of the suite's own checks (tests/faulty/copier.cpp),
# one for each fault and one without: built as the programs are and beside
# them, with the suite or through ferry_test_programs, so that a cross build
# holds them for the suite that FERRY_TEST_BIN_DIR points at it.  Never
# installed or packaged.
set(ferry_faulty)
foreach(fault none stops_early truncates to_stderr other_descriptor other_flag extra_call other_size
              opens_twice)
    add_executable(ferry_fault_${fault} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/copier.cpp)
    target_link_libraries(ferry_fault_${fault} PRIVATE ferry_flags)
    target_compile_definitions(ferry_fault_${fault} PRIVATE FERRY_FAULT=${fault})
    list(APPEND ferry_faulty ferry_fault_${fault})
endforeach()

# Failures injected through the reader and writer interfaces, under the run
# sequence, and for real against the built program.
# The full disk is a tmpfs mounted for the test, and the file size limit is
# POSIX's RLIMIT_FSIZE: both only there.
set(fault_sources fault_io_test.cpp fault_run_test.cpp fault_salvage_test.cpp)
if(NOT WIN32)
  list(APPEND fault_sources fault_disk_test.cpp)
endif()
add_executable(fault_tests ${fault_sources})
target_link_libraries(fault_tests PRIVATE vesk_front vesk_testkit GTest::gtest_main)
target_compile_definitions(fault_tests PRIVATE VESK_BINARY="$<TARGET_FILE:veskador>")
add_dependencies(fault_tests veskador)
gtest_discover_tests(fault_tests DISCOVERY_TIMEOUT 60)

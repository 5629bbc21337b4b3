# Limits that must hold whatever a stream claims.
add_executable(limits_tests limits_test.cpp)
target_link_libraries(limits_tests PRIVATE vesk_testkit GTest::gtest_main)
gtest_discover_tests(limits_tests DISCOVERY_TIMEOUT 60)

# The 2 GiB cases; run with `ctest -L long`, left out of the default CI run,
# and of Windows builds (their memory bound is read with POSIX's getrusage).
if(WIN32)
  return()
endif()
add_executable(long_tests long_test.cpp)
target_link_libraries(long_tests PRIVATE vesk_pack vesk_testkit GTest::gtest_main)
target_compile_definitions(long_tests PRIVATE VESK_PROGRAM="$<TARGET_FILE:vesk>")
add_dependencies(long_tests vesk)
gtest_discover_tests(long_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS long TIMEOUT 3600)

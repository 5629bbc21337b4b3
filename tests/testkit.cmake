# The POSIX process runner's own tests (the shell, signals, other users):
# not on Windows, whose runner the end-to-end tests exercise.
if(WIN32)
  return()
endif()
# The toolkit's own parts that the other tests take on trust.
add_executable(testkit_tests process_test.cpp)
target_link_libraries(testkit_tests PRIVATE vesk_testkit GTest::gtest_main)
gtest_discover_tests(testkit_tests DISCOVERY_TIMEOUT 60)

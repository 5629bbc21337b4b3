add_executable(front_tests paths_test.cpp host_files_test.cpp console_text_test.cpp)
target_link_libraries(front_tests PRIVATE vesk_front vesk_testkit GTest::gtest_main)
gtest_discover_tests(front_tests DISCOVERY_TIMEOUT 60)

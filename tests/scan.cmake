# Scanning for packed files inside other bytes: the library over memory.
add_executable(scan_tests scan_test.cpp)
target_link_libraries(scan_tests PRIVATE vesk_scan vesk_testkit GTest::gtest_main)
gtest_discover_tests(scan_tests DISCOVERY_TIMEOUT 60)

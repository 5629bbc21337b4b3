# The recovery engine: damaged packed files restored as far as they can be,
# never a wrong byte marked recovered.
add_executable(recover_tests recover_test.cpp)
target_link_libraries(recover_tests PRIVATE vesk_recover vesk_testkit GTest::gtest_main)
gtest_discover_tests(recover_tests DISCOVERY_TIMEOUT 60)

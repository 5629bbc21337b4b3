# The thread pool in host/ that the packer, the unpack command and the walk share.
add_executable(thread_tests thread_pool_test.cpp)
target_link_libraries(thread_tests PRIVATE vesk_threads vesk_testkit GTest::gtest_main)
gtest_discover_tests(thread_tests DISCOVERY_TIMEOUT 60)

# The digests of our own against the system's tools and published values, and
# the sink that hashes what the decoders write.
add_executable(digest_tests digest_test.cpp)
target_link_libraries(digest_tests PRIVATE vesk_digest vesk_testkit GTest::gtest_main)
gtest_discover_tests(digest_tests DISCOVERY_TIMEOUT 60)

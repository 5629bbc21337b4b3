# Every input saved in fuzz/regressions/ replayed through the fuzzers' checks.
add_executable(fuzz_regression_tests fuzz_regressions_test.cpp)
target_link_libraries(fuzz_regression_tests PRIVATE vesk_testkit GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE VESK_REGRESSIONS_DIR="${PROJECT_SOURCE_DIR}/fuzz/regressions")
gtest_discover_tests(fuzz_regression_tests DISCOVERY_TIMEOUT 60)

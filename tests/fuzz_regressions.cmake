# Every input saved in fuzz/regressions/, and the committed corpus of fuzz/corpus/, replayed through the fuzzers' checks.
add_executable(fuzz_regression_tests fuzz_regressions_test.cpp)
target_link_libraries(fuzz_regression_tests PRIVATE vesk_testkit GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE VESK_FUZZ_DIR="${PROJECT_SOURCE_DIR}/fuzz")
gtest_discover_tests(fuzz_regression_tests DISCOVERY_TIMEOUT 60)

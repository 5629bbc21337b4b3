add_executable(pack_tests pack_roundtrip_test.cpp pack_errors_test.cpp pack_prefix_code_test.cpp pack_positions_test.cpp
               pack_match_finder_test.cpp pack_run_planner_test.cpp pack_token_store_test.cpp)
target_link_libraries(pack_tests PRIVATE vesk_pack vesk_testkit GTest::gtest_main)
target_compile_definitions(pack_tests PRIVATE VESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(pack_tests DISCOVERY_TIMEOUT 60)

# Recovery's surfaces: the mapfile reader and writer.
add_executable(mapfile_tests mapfile_test.cpp)
target_link_libraries(mapfile_tests PRIVATE vesk_recover GTest::gtest_main)
gtest_discover_tests(mapfile_tests DISCOVERY_TIMEOUT 60)

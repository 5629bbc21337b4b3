# The mapfile reader and writer of recovery's surfaces. (vesk unpack
# --recover is tested in vesk_tests, the C interface's recovery in capi_tests.)
add_executable(mapfile_tests mapfile_test.cpp)
target_link_libraries(mapfile_tests PRIVATE vesk_recover GTest::gtest_main)
gtest_discover_tests(mapfile_tests DISCOVERY_TIMEOUT 60)

# vesk scan and vesk unpack --scan, the built programs on disk images made
# with dosfstools and mtools where they are installed.
add_executable(vesk_scan_tests vesk_scan_test.cpp)
target_link_libraries(vesk_scan_tests PRIVATE vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(vesk_scan_tests PRIVATE VESK_PROGRAM="$<TARGET_FILE:vesk>"
                                                   VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
                                                   EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(vesk_scan_tests vesk veskador)
gtest_discover_tests(vesk_scan_tests DISCOVERY_TIMEOUT 60)

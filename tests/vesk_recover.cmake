# Recovery's surfaces: the mapfile reader and writer.
add_executable(mapfile_tests mapfile_test.cpp)
target_link_libraries(mapfile_tests PRIVATE vesk_recover GTest::gtest_main)
gtest_discover_tests(mapfile_tests DISCOVERY_TIMEOUT 60)

# vesk unpack --recover: the built program on damaged files in temporary folders.
add_executable(vesk_recover_tests vesk_recover_test.cpp)
target_link_libraries(vesk_recover_tests PRIVATE vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(vesk_recover_tests PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>"
  VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(vesk_recover_tests vesk veskador)
gtest_discover_tests(vesk_recover_tests DISCOVERY_TIMEOUT 60)

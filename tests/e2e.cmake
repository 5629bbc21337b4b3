# The built program, run on real files.
add_executable(e2e_tests e2e_test.cpp)
target_link_libraries(e2e_tests PRIVATE vesk_pack vesk_testkit GTest::gtest_main)
target_compile_definitions(e2e_tests PRIVATE
  VESKADOR_PATH="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(e2e_tests veskador)
gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60)

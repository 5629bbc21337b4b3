# Sixty-four runs of the built programs at once, some stopped mid-way.
# Runs are stopped with signals: POSIX only.
if(WIN32)
  return()
endif()
add_executable(stress_tests stress_test.cpp)
target_link_libraries(stress_tests PRIVATE vesk_testkit GTest::gtest_main)
target_compile_definitions(stress_tests PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>"
  VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(stress_tests vesk veskador)
gtest_discover_tests(stress_tests DISCOVERY_TIMEOUT 60)

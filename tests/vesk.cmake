# vesk: the pure inspect/test functions, the command line in-process, and the
# built programs run on files in temporary folders.
set(vesk_test_sources vesk_inspect_test.cpp vesk_cli_test.cpp)
# Signals, FIFOs, sockets, other users and the POSIX shell: only there.
if(NOT WIN32)
  list(APPEND vesk_test_sources vesk_files_test.cpp vesk_program_test.cpp vesk_walk_test.cpp vesk_unpack_test.cpp
       vesk_list_test.cpp)
endif()
add_executable(vesk_tests ${vesk_test_sources})
target_link_libraries(vesk_tests PRIVATE vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(vesk_tests PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>"
  VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(vesk_tests vesk veskador)
gtest_discover_tests(vesk_tests DISCOVERY_TIMEOUT 60)

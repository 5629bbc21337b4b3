# vesk: the pure inspect/test functions, the command line in-process, and the
# built programs run on files in temporary folders.
# On Windows too: the cases that need signals, FIFOs, sockets, links, other
# users or the POSIX shell are left out there in the sources themselves.
add_executable(vesk_tests vesk_inspect_test.cpp vesk_cli_test.cpp vesk_files_test.cpp vesk_program_test.cpp
               vesk_walk_test.cpp vesk_unpack_test.cpp vesk_list_test.cpp vesk_habits_test.cpp vesk_hash_test.cpp
               vesk_recover_test.cpp vesk_salvage_test.cpp)
target_link_libraries(vesk_tests PRIVATE vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(vesk_tests PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>"
  VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(vesk_tests vesk veskador)
if(NOT WIN32)
  # vesk that pauses in unpack once a place is checked, for the races there.
  add_executable(paused_vesk paused_vesk.cpp)
  target_link_libraries(paused_vesk PRIVATE vesk_cli)
  target_compile_definitions(vesk_tests PRIVATE PAUSED_VESK_PROGRAM="$<TARGET_FILE:paused_vesk>")
  add_dependencies(vesk_tests paused_vesk)
endif()
gtest_discover_tests(vesk_tests DISCOVERY_TIMEOUT 60)
# Under wine, a console of its own for vesk.exe (tests/wine_console.sh).
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME VeskWineConsole.NamesAsThemselves
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine_console.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vesk>)
  set_tests_properties(VeskWineConsole.NamesAsThemselves PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

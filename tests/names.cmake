# The stored-name rule through every way in: the core, the C library (as a C
# program calls it, against the shared library), and the built programs.
add_executable(name_rule_tests name_rule_test.cpp)
target_link_libraries(name_rule_tests PRIVATE vesk_shared vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(name_rule_tests PRIVATE
  VESK_PROGRAM="$<TARGET_FILE:vesk>" VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(name_rule_tests vesk veskador)
if(WIN32)
  add_custom_command(TARGET name_rule_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:name_rule_tests>)
endif()
gtest_discover_tests(name_rule_tests DISCOVERY_TIMEOUT 60)

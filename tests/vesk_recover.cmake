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

# The C interface's recovery, against the shared library.
add_executable(capi_recover_tests capi_recover_test.cpp)
target_link_libraries(capi_recover_tests PRIVATE vesk_shared vesk_cli vesk_testkit GTest::gtest_main)
if(WIN32)
  add_custom_command(TARGET capi_recover_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:capi_recover_tests>)
endif()
gtest_discover_tests(capi_recover_tests DISCOVERY_TIMEOUT 60)

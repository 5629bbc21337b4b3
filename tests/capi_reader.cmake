# The C reader handle, against the shared library.
add_executable(capi_reader_tests capi_reader_test.cpp)
target_link_libraries(capi_reader_tests PRIVATE vesk_shared vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(capi_reader_tests PRIVATE EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
if(WIN32)
  add_custom_command(TARGET capi_reader_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:capi_reader_tests>)
endif()
gtest_discover_tests(capi_reader_tests DISCOVERY_TIMEOUT 60)

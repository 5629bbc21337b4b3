# The C interface, called as a C program would, against the shared library.
add_executable(capi_tests capi_test.cpp capi_unpack_file_test.cpp)
target_link_libraries(capi_tests PRIVATE vesk_shared vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(capi_tests PRIVATE
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples" VESK_PROJECT_VERSION="${PROJECT_VERSION}")
if(WIN32)
  # Windows looks for the DLL beside the program first.
  add_custom_command(TARGET capi_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:capi_tests>)
endif()
gtest_discover_tests(capi_tests DISCOVERY_TIMEOUT 60)

# The C interface, called as a C program would, against the shared library.
add_executable(capi_tests capi_test.cpp capi_abi_test.cpp capi_unpack_file_test.cpp capi_reader_test.cpp
  capi_pack_options_test.cpp capi_recover_test.cpp capi_scan_test.cpp)
target_link_libraries(capi_tests PRIVATE vesk_shared vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(capi_tests PRIVATE
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples" VESK_PROJECT_VERSION="${PROJECT_VERSION}"
  VESK_PROGRAM="$<TARGET_FILE:vesk>")
add_dependencies(capi_tests vesk)
if(WIN32)
  # Windows looks for the DLL beside the program first.
  add_custom_command(TARGET capi_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:capi_tests>)
  # examples/restore.c, built as a C program against vesk.dll's import
  # library, beside capi_tests and the DLL: capi_tests runs it. (On POSIX
  # the install checks build it against the installed library.)
  enable_language(C)
  add_executable(restore_example ${PROJECT_SOURCE_DIR}/examples/restore.c)
  set_target_properties(restore_example PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(restore_example PRIVATE vesk_shared)
  add_dependencies(capi_tests restore_example)
  target_compile_definitions(capi_tests PRIVATE RESTORE_EXAMPLE="$<TARGET_FILE:restore_example>")
endif()
gtest_discover_tests(capi_tests DISCOVERY_TIMEOUT 60)

# The packing options of the C interface and packing from a stream, against
# the shared library.
add_executable(capi_pack_options_tests capi_pack_options_test.cpp)
target_link_libraries(capi_pack_options_tests PRIVATE vesk_shared vesk_testkit GTest::gtest_main)
target_compile_definitions(capi_pack_options_tests PRIVATE EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
if(WIN32)
  add_custom_command(TARGET capi_pack_options_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vesk_shared> $<TARGET_FILE_DIR:capi_pack_options_tests>)
endif()
gtest_discover_tests(capi_pack_options_tests DISCOVERY_TIMEOUT 60)

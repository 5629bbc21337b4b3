add_executable(unpack_tests
  bit_reader_test.cpp
  code_page_test.cpp
  code_tree_test.cpp
  escaped_test.cpp
  header_test.cpp
  schedule_test.cpp
  token_decoder_test.cpp
 )
target_link_libraries(unpack_tests PRIVATE vesk_unpack vesk_testkit GTest::gtest_main)
gtest_discover_tests(unpack_tests DISCOVERY_TIMEOUT 60)

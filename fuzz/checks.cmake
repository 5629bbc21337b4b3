# The fuzzers' checks, shared with the test that replays saved findings.
if(NOT TARGET vesk_fuzz_checks)
  add_library(vesk_fuzz_checks STATIC ${CMAKE_CURRENT_LIST_DIR}/checks.cpp)
  target_include_directories(vesk_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  # The list of body decoders is the test suite's (tests/decoders.hpp).
  target_include_directories(vesk_fuzz_checks PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_link_libraries(vesk_fuzz_checks PUBLIC vesk_unpack vesk_pack vesk_front)
  if(TARGET vesk_cli)
    target_link_libraries(vesk_fuzz_checks PUBLIC vesk_cli)
    target_compile_definitions(vesk_fuzz_checks PRIVATE VESK_HAVE_TOOL)
  endif()
endif()

# The man pages and the completion of bash, zsh and fish, checked against the
# built programs. They run man, mandoc and the shells: not on Windows.
if(WIN32)
  return()
endif()
add_executable(docs_tests docs_test.cpp)
target_link_libraries(docs_tests PRIVATE vesk_cli vesk_testkit GTest::gtest_main)
target_compile_definitions(docs_tests PRIVATE
  VESKADOR_PROGRAM="$<TARGET_FILE:veskador>"
  VESK_PROGRAM="$<TARGET_FILE:vesk>"
  MAN_DIR="${PROJECT_BINARY_DIR}/man"
  VESK_HEADER="${PROJECT_SOURCE_DIR}/capi/include/vesk/vesk.h"
  COMPLETION="${PROJECT_SOURCE_DIR}/data/vesk.bash-completion"
  ZSH_COMPLETION_DIR="${PROJECT_SOURCE_DIR}/data"
  FISH_COMPLETION="${PROJECT_SOURCE_DIR}/data/vesk.fish"
  ZSH_COMPLETE="${CMAKE_CURRENT_SOURCE_DIR}/zsh_complete.zsh"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(docs_tests vesk veskador)
gtest_discover_tests(docs_tests DISCOVERY_TIMEOUT 60)

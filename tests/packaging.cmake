# What the packages carry beside the programs, held against the project:
# the Debian changelog's version, the desktop's MIME type, file(1)'s magic.
# They read Debian's files and run its tools: not on Windows.
if(WIN32)
  return()
endif()
add_executable(packaging_tests packaging_test.cpp)
target_link_libraries(packaging_tests PRIVATE vesk_testkit GTest::gtest_main)
target_compile_definitions(packaging_tests PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}" PROJECT_VERSION="${PROJECT_VERSION}")
gtest_discover_tests(packaging_tests DISCOVERY_TIMEOUT 60)

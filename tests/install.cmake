# The installed tree, used the way other projects use it: built against
# through pkg-config and find_package, through file(1) and from Python.
# Installs into a scratch prefix inside the build folder.
# A POSIX shell script on a POSIX install tree (pkg-config, file(1), Python):
# left out of Windows builds.
if(WIN32)
  return()
endif()
set(vesk_check ${PROJECT_SOURCE_DIR}/tests/install/check.sh)
# A C compiler of the same family, so that sanitized builds link alike.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(vesk_check_cc clang)
else()
  set(vesk_check_cc gcc)
endif()
set(vesk_check_environment
  BUILD=${PROJECT_BINARY_DIR} PREFIX=${PROJECT_BINARY_DIR}/install-test LIBDIR=${CMAKE_INSTALL_LIBDIR}
  SOURCE=${PROJECT_SOURCE_DIR}
  VERSION=${PROJECT_VERSION} CC=${vesk_check_cc} SANITIZE=${VESK_SANITIZE} PYTHON=${VESK_PYTHON}
  PYTHON_DIR=${VESK_PYTHON_DIR})
add_test(NAME install.tree COMMAND ${vesk_check} install)
set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP vesk_installed)
# Under the sanitizers, check.sh preloads their run-time into Python.
set(vesk_install_checks layout pkg-config find-package magic python)
foreach(check IN LISTS vesk_install_checks)
  add_test(NAME install.${check} COMMAND ${vesk_check} ${check})
  set_tests_properties(install.${check} PROPERTIES FIXTURES_REQUIRED vesk_installed)
endforeach()
# Of their own: a staged install, the build folder's package, and pip's.
foreach(check IN ITEMS python-staged python-build pip)
  add_test(NAME install.${check} COMMAND ${vesk_check} ${check})
endforeach()
set_tests_properties(install.pip PROPERTIES SKIP_RETURN_CODE 77)
# Two installs of one build at once would write its files side by side.
set_tests_properties(install.tree install.python-staged PROPERTIES RESOURCE_LOCK vesk_install)
get_property(vesk_install_tests DIRECTORY PROPERTY TESTS)
list(FILTER vesk_install_tests INCLUDE REGEX "^install\\.")
set_tests_properties(${vesk_install_tests} PROPERTIES
  LABELS install ENVIRONMENT "${vesk_check_environment}" TIMEOUT 300)

enable_testing()

# GoogleTest is built from the Debian source package (googletest) so that it
# carries the same sanitizer instrumentation as the code under test.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
  if(NOT TARGET gtest)
    add_library(gtest ALIAS GTest::gtest)
    add_library(gmock ALIAS GTest::gmock)
  endif()
endif()
include(GoogleTest)

# orvex_unit_test(<name> SOURCES ... LIBS ...)
# A unit test binary runs on a started kernel: tests/support provides main(),
# which boots the core and runs every test case in an Umbo thread.
function(orvex_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvex_host_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvex_test_main gmock gtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
endfunction()

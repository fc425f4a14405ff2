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
    add_library(gtest_main ALIAS GTest::gtest_main)
  endif()
endif()
include(GoogleTest)

# orvex_unit_test(<name> SOURCES ... LIBS ...)
# A unit test binary runs on a started kernel: tests/support provides main(),
# which boots the core and runs every test case in an Umbo thread. Like the
# firmware binary, it chooses the host's platform stand-ins under the
# firmware (which links only their firmware faces); the test reaches them
# through their control faces (sim/<platform>/control/).
function(orvex_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvex_host_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} sim_periph sim_netproc orvex_test_main gmock gtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
endfunction()

# orvex_host_test(<name> SOURCES ... LIBS ... [TIMEOUT <seconds>])
# A host-side unit test (stand-ins, tools, third-party libraries): no kernel,
# GoogleTest's own main(). TIMEOUT defaults to 120 seconds.
function(orvex_host_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  orvex_host_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main gtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT})
endfunction()

# orvex_module_files(<sources-var> <tests-var> <dir>...)
# Every *.cpp and *.c of the folders; files named test_*.cpp go to the tests.
function(orvex_module_files sources_var tests_var)
  set(sources)
  set(tests)
  foreach(dir ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    foreach(file ${files})
      get_filename_component(base ${file} NAME)
      if(base MATCHES "^test_")
        list(APPEND tests ${file})
      else()
        list(APPEND sources ${file})
      endif()
    endforeach()
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${tests_var} ${tests} PARENT_SCOPE)
endfunction()

# orvex_module_tests(PREFIX <prefix> TESTS <files> LIBS <libs> [STRIP <regex>])
# One unit test per file: test_<name>.cpp -> <prefix>_<name>_test. STRIP is
# what is cut from the file's name (default "^test_").
function(orvex_module_tests)
  cmake_parse_arguments(M "" "PREFIX;STRIP" "TESTS;LIBS" ${ARGN})
  if(NOT M_STRIP)
    set(M_STRIP "^test_")
  endif()
  foreach(test_source ${M_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    string(REGEX REPLACE "${M_STRIP}" "" module ${test_name})
    orvex_unit_test(${M_PREFIX}_${module}_test SOURCES ${test_source} LIBS ${M_LIBS})
  endforeach()
endfunction()

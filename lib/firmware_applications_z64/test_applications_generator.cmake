# Script test of the table generator (cmake/Applications.cmake):
#   cmake -DMODULE_DIR=<cmake dir> -DWORK_DIR=<scratch dir> -P this file
# Checks rank order, the empty tables, and that a rank taken twice or a
# malformed registration stops the configuration.
cmake_minimum_required(VERSION 3.21)

if(DEFINED CASE)
  # A child run: one registration scenario that must fail.
  include(${MODULE_DIR}/Applications.cmake)
  if(CASE STREQUAL "duplicate_service_rank")
    orvex_application(SERVICE RANK 2 ENTRY one_srv NAME "One" APPID "one" STACK 1024)
    orvex_application(SERVICE RANK 2 ENTRY two_srv NAME "Two" APPID "two" STACK 1024)
    get_property(services GLOBAL PROPERTY ORVEX_APPLICATION_SERVICES)
    orvex_applications_write_table(OUTPUT ${WORK_DIR}/dup.cpp SERVICES ${services})
  elseif(CASE STREQUAL "duplicate_hook_rank")
    orvex_application(HOOK RANK 0 ENTRY first_hook)
    orvex_application(HOOK RANK 0 ENTRY second_hook)
    get_property(hooks GLOBAL PROPERTY ORVEX_APPLICATION_HOOKS)
    orvex_applications_write_table(OUTPUT ${WORK_DIR}/dup.cpp HOOKS ${hooks})
  elseif(CASE STREQUAL "service_without_stack")
    orvex_application(SERVICE RANK 1 ENTRY no_stack_srv NAME "NoStack" APPID "nostack")
  elseif(CASE STREQUAL "hook_with_name")
    orvex_application(HOOK RANK 1 ENTRY named_hook NAME "Named")
  elseif(CASE STREQUAL "quote_in_name")
    orvex_application(SERVICE RANK 1 ENTRY quoted_srv NAME "Bad\"Name" APPID "q" STACK 1024)
  else()
    message(FATAL_ERROR "unknown case ${CASE}")
  endif()
  return()
endif()

include(${MODULE_DIR}/Applications.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

function(expect_order file)
  file(READ ${file} text)
  set(position -1)
  foreach(needle ${ARGN})
    string(FIND "${text}" "${needle}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${file}: '${needle}' missing:\n${text}")
    endif()
    if(NOT found GREATER position)
      message(FATAL_ERROR "${file}: '${needle}' out of order:\n${text}")
    endif()
    set(position ${found})
  endforeach()
endfunction()

# Ranks compare as numbers (10 after 9), not as text.
orvex_application(SERVICE RANK 10 ENTRY ten_srv NAME "TenSrv" APPID "ten" STACK 4096 TARGET ten_lib)
orvex_application(SERVICE RANK 9 ENTRY nine_srv NAME "NineSrv" APPID "nine" STACK 1024)
orvex_application(SERVICE RANK 0 ENTRY zero_srv NAME "ZeroSrv" APPID "zero" STACK 2048)
orvex_application(HOOK RANK 3 ENTRY late_hook)
orvex_application(HOOK RANK 1 ENTRY early_hook TARGET hook_lib)
get_property(services GLOBAL PROPERTY ORVEX_APPLICATION_SERVICES)
get_property(hooks GLOBAL PROPERTY ORVEX_APPLICATION_HOOKS)
get_property(targets GLOBAL PROPERTY ORVEX_APPLICATION_TARGETS)
if(NOT targets STREQUAL "ten_lib;hook_lib")
  message(FATAL_ERROR "libraries to link: '${targets}'")
endif()
orvex_applications_write_table(OUTPUT ${WORK_DIR}/full.cpp SERVICES ${services} HOOKS ${hooks})
expect_order(${WORK_DIR}/full.cpp
  "int32_t ten_srv(void* context);"
  "void late_hook(void);"
  "{zero_srv, \"ZeroSrv\", \"zero\", 2048},"
  "{nine_srv, \"NineSrv\", \"nine\", 1024},"
  "{ten_srv, \"TenSrv\", \"ten\", 4096},"
  "early_hook,"
  "late_hook,"
  "ORVEX_SERVICES = services;"
  "ORVEX_SERVICES_COUNT = 3;"
  "ORVEX_ON_SYSTEM_START = hooks;"
  "ORVEX_ON_SYSTEM_START_COUNT = 2;")

# No entries: null tables, counts of 0, no arrays at all.
orvex_applications_write_table(OUTPUT ${WORK_DIR}/empty.cpp)
expect_order(${WORK_DIR}/empty.cpp
  "ORVEX_SERVICES = nullptr;"
  "ORVEX_SERVICES_COUNT = 0;"
  "ORVEX_ON_SYSTEM_START = nullptr;"
  "ORVEX_ON_SYSTEM_START_COUNT = 0;")
file(READ ${WORK_DIR}/empty.cpp empty_text)
if(empty_text MATCHES "\\[\\]")
  message(FATAL_ERROR "an empty table declares an array:\n${empty_text}")
endif()

# An unchanged table is not rewritten (nothing recompiles).
file(TIMESTAMP ${WORK_DIR}/empty.cpp before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
orvex_applications_write_table(OUTPUT ${WORK_DIR}/empty.cpp)
file(TIMESTAMP ${WORK_DIR}/empty.cpp after "%s")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "an unchanged table was rewritten")
endif()

# Registrations that must stop the configuration, with the reason.
foreach(case_and_message
    "duplicate_service_rank|service rank 2 is taken by both 'one_srv' and 'two_srv'"
    "duplicate_hook_rank|hook rank 0 is taken by both 'first_hook' and 'second_hook'"
    "service_without_stack|STACK of service 'no_stack_srv'"
    "hook_with_name|a HOOK takes no NAME"
    "quote_in_name|NAME of service 'quoted_srv'")
  string(REPLACE "|" ";" parts "${case_and_message}")
  list(GET parts 0 case)
  list(GET parts 1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DMODULE_DIR=${MODULE_DIR} -DWORK_DIR=${WORK_DIR}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result
    ERROR_VARIABLE error
    OUTPUT_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "case ${case} was accepted")
  endif()
  # CMake wraps long messages: compare with the white space folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " error "${error}")
  string(FIND "${error}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "case ${case}: expected '${expected}' in:\n${error}")
  endif()
endforeach()
message(STATUS "generator checks passed")
